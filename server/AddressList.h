#pragma once

#include "platform/NetworkInterfaces.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The addresses the window offers a user to read off for a client: the
// machine's IPv4 addresses with the addresses of bridge interfaces first (a
// client computer cabled straight to this one is reached over a bridge), then
// the other addresses with a hint of their kind, then the loopback and
// wildcard entries. The server always listens on every interface; the list is
// only shown.
//
// Pure functions of an interface list, so any thread may call them.
struct AddressList
{
    using Interfaces = std::optional<std::vector<tovi::platform::Ipv4InterfaceAddress>>;

    struct Item
    {
        juce::String address; // dotted quad
        juce::String text;    // the address and its hint, as shown
    };

    // Nothing when the interface list could not be read: the list then holds
    // only the loopback and wildcard entries.
    static AddressList build (const Interfaces& interfaces);

    // The first address of a bridge interface, or "127.0.0.1".
    static juce::String detectBridgeAddress (const Interfaces& interfaces);

    // Item id k is items[k - 1], as in the combo box that shows them.
    std::vector<Item> items;
    // The first bridge entry, else the loopback entry.
    int selectedId = 0;
};
