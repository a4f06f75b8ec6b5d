/*
 * Lists IPv4 interface addresses from getifaddrs as pairs of interface name and dotted-quad text.
 */
#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tovi::platform
{

std::optional<std::vector<Ipv4InterfaceAddress>> listIpv4InterfaceAddresses()
{
    ifaddrs* list = nullptr;

    // On failure no list exists to free.
    if (getifaddrs (&list) != 0)
        return std::nullopt;

    std::vector<Ipv4InterfaceAddress> addresses;

    for (const auto* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // An interface without an address (one that is down, say) has none.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;

        const auto& ipv4 = reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] {};

        // An address that inet_ntop cannot format is skipped, not listed empty.
        if (inet_ntop (AF_INET, &ipv4, text, sizeof (text)) != nullptr)
            addresses.push_back ({ juce::String::fromUTF8 (entry->ifa_name), juce::String (text) });
    }

    // Freed only after the loop, since every entry's name and address point into this list.
    freeifaddrs (list);
    return addresses;
}

} // namespace tovi::platform
