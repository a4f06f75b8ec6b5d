#pragma once

#include "server/AddressList.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The controls of the server window, owned by the server object. Their
// texts are written only on the message thread, always without a change
// notification. Their handlers are installed by the server object.
struct ServerControls
{
    ServerControls() = default;
    ServerControls (const ServerControls&) = delete;
    ServerControls& operator= (const ServerControls&) = delete;

    // Gives every control its start-up text, font and colours and adds it to
    // the window's content, visible, in the order the window lists them
    // (later ones on top). The address list stays empty.
    void addTo (juce::Component& content);

    // Places the controls in rows down the content, under the painted header.
    // Every slice is cut from what is left, so no control gets a negative
    // size at any content size.
    void layOut (juce::Rectangle<int> area);

    // "Status: " and the state of the command server.
    juce::Label statusLabel;
    juce::Label bindIpLabel;
    // The machine's addresses; the chosen one is only shown in the status.
    juce::ComboBox ipComboBox;
    juce::TextButton refreshButton;
    juce::Label clientsLabel;
    juce::Label audioConfigLabel;
    juce::Label dspLoadLabel;
    juce::Label pluginCountLabel;
    juce::TextButton scanButton;
    juce::TextButton serverButton;
    juce::Label serverIpLabel;
    juce::Label jitterLabel;
    juce::Slider jitterSlider;
    juce::Label jitterStatusLabel;

    // The address behind each item of ipComboBox: item id k is entry k - 1.
    juce::StringArray ipList;

    // Replaces the items of ipComboBox and ipList and selects the list's
    // choice.
    void showAddressList (const AddressList& addresses);

    // The engine switch's notices: the server button offers the switch that
    // the engine's state calls for, and a control socket that could not be
    // bound shows in the status.
    void showSatelliteMode (bool satelliteMode);
    void showSatelliteBindFailed();

    // "Server: " and the address a client should use, with its kind.
    void showServerAddress (const juce::String& address);

    // The entry of ipList behind the selected item, or "0.0.0.0" when nothing
    // is selected or the id lies beyond the list.
    juce::String selectedAddress() const;
};
