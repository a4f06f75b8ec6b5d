/*
 * Turns an optional IPv4 interface list into the shown address entries and picks the initial
 * selection. The addresses are gathered once into a de-duplicated list and a separate list of
 * bridge addresses, then the items are filled in two passes over that list before the loopback and
 * wildcard entries. detectBridgeAddress scans the same interface list on its own with the same
 * bridge test.
 */
#include "server/AddressList.h"

namespace
{

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kWildcard = "0.0.0.0";
constexpr const char* kBroadcast = "255.255.255.255";

bool isBridge (const tovi::platform::Ipv4InterfaceAddress& entry)
{
    // A bridge-named interface counts only with a routable address; its wildcard or loopback
    // address falls through to the plain list, where isListed drops it anyway.
    return entry.interfaceName.startsWith ("bridge") && entry.address != kWildcard && entry.address != kLoopback;
}

// The hint after an address that is not a bridge's: plain text prefixes,
// first match wins.
juce::String kindSuffix (const juce::String& address)
{
    struct Kind
    {
        const char* prefix;
        const char* suffix;
    };

    static constexpr Kind kinds[] = {
        { "192.168.", "  (LAN)" },
        { "10.", "  (LAN/Dante)" },
        { "172.", "  (LAN)" },
        { "169.254.", "  (Link-Local)" },
    };

    for (const auto& kind : kinds)
        if (address.startsWith (kind.prefix))
            return kind.suffix;

    return {};
}

} // namespace

AddressList AddressList::build (const Interfaces& interfaces)
{
    juce::StringArray bridges;
    juce::StringArray addresses;

    if (interfaces.has_value())
        for (const auto& entry : *interfaces)
        {
            if (isBridge (entry))
                bridges.addIfNotAlreadyThere (entry.address);

            // Broadcast may still enter bridges, but it is never shown, since both item passes
            // iterate addresses and not bridges.
            if (entry.address != kBroadcast)
                addresses.addIfNotAlreadyThere (entry.address);
        }

    AddressList list;
    const auto isListed = [] (const juce::String& address) { return address != kLoopback && address != kWildcard; };

    // Bridges in the order of the address list, each once, under its bridge
    // hint only.
    for (const auto& address : addresses)
        if (isListed (address) && bridges.contains (address))
            list.items.push_back ({ address, address + "  (Thunderbolt Bridge)" });

    // Ids are 1-based, so a first bridge is always item 1; e.g. one bridge and two LAN addresses
    // give ids 1 to 3, loopback 4, wildcard 5, and selectedId 1.
    const int firstBridgeId = list.items.empty() ? 0 : 1;

    for (const auto& address : addresses)
        if (isListed (address) && ! bridges.contains (address))
            list.items.push_back ({ address, address + kindSuffix (address) });

    list.items.push_back ({ kLoopback, juce::String (kLoopback) + "  (Localhost)" });
    // Read after the push, so size() is the loopback's own 1-based id; with no interfaces it is 1
    // and the wildcard is 2.
    const int loopbackId = static_cast<int> (list.items.size());
    list.items.push_back ({ kWildcard, juce::String (kWildcard) + "  (All Interfaces)" });

    list.selectedId = firstBridgeId != 0 ? firstBridgeId : loopbackId;
    return list;
}

juce::String AddressList::detectBridgeAddress (const Interfaces& interfaces)
{
    // The first match in interface order wins; an empty or unreadable list falls back to loopback.
    if (interfaces.has_value())
        for (const auto& entry : *interfaces)
            if (isBridge (entry))
                return entry.address;

    return kLoopback;
}
