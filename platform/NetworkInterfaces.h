#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace tovi::platform
{

// One IPv4 address of a network interface, as the system lists it.
struct Ipv4InterfaceAddress
{
    juce::String interfaceName;
    juce::String address; // dotted quad
};

// The IPv4 addresses of the machine's interfaces, in the system's interface
// list order (an interface with several addresses appears once per address);
// other address families are left out. Nothing when the list cannot be read.
// Any thread: it reads only the system's list.
std::optional<std::vector<Ipv4InterfaceAddress>> listIpv4InterfaceAddresses();

} // namespace tovi::platform
