/*
 * Builds, places and updates the server window's controls. addTo runs once first and gives every
 * control its start-up look and its parent. layOut then cuts rows from the content's bounds on
 * each resize. The show functions rewrite texts and colours without notifications. showAddressList
 * keeps ipList and the combo box's item ids in step, and selectedAddress relies on that to map the
 * selection back to an address.
 */
#include "server/ServerControls.h"

#include "server/JitterDepth.h"

namespace
{

constexpr juce::uint32 kLabelGrey = 0xFFD3D3D3;
constexpr juce::uint32 kButtonColour = 0xFF3A3A5C;

juce::Colour colour (juce::uint32 argb)
{
    return juce::Colour (argb);
}

} // namespace

void ServerControls::addTo (juce::Component& content)
{
    // Every control passes through here, so each becomes a visible child of content, and the call
    // order decides which one lies on top.
    const auto setUp = [&content] (juce::Component& control) { content.addAndMakeVisible (control); };
    const auto label = [&setUp] (juce::Label& control, const juce::String& text, float height, juce::Colour textColour)
    {
        control.setText (text, juce::dontSendNotification);
        control.setFont (juce::Font (height));
        control.setColour (juce::Label::textColourId, textColour);
        setUp (control);
    };
    const auto button = [&setUp] (juce::TextButton& control, const juce::String& text, juce::uint32 buttonArgb)
    {
        control.setButtonText (text);
        control.setColour (juce::TextButton::buttonColourId, colour (buttonArgb));
        setUp (control);
    };

    label (statusLabel, "Status: STOPPED", 16.0f, juce::Colours::red);
    label (bindIpLabel, "Bind IP:", 14.0f, colour (kLabelGrey));

    ipComboBox.setColour (juce::ComboBox::backgroundColourId, colour (0xFF222244));
    ipComboBox.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    setUp (ipComboBox);

    button (refreshButton, "Refresh", kButtonColour);
    label (clientsLabel, "Clients: 0", 14.0f, colour (kLabelGrey));
    label (audioConfigLabel, "SR: -- / BS: --", 14.0f, colour (kLabelGrey));
    label (dspLoadLabel, "CPU: 0%", 14.0f, colour (kLabelGrey));
    label (pluginCountLabel, "Plugins: 0", 14.0f, colour (kLabelGrey));
    button (scanButton, "Scan Plugins", kButtonColour);
    // showServerButton replaces this text and both colours whenever showSatelliteMode or
    // showSatelliteBindFailed runs.
    button (serverButton, "SATELLITE: OFF", 0xFF1E3A2A);
    serverButton.setColour (juce::TextButton::textColourOffId, juce::Colours::limegreen);

    label (serverIpLabel, "Server IP: detecting...", 12.0f, colour (0xFF88CCFF));
    serverIpLabel.setJustificationType (juce::Justification::centred);

    label (jitterLabel, juce::String::fromUTF8 ("Jitter Depth:  2×  (~5ms @ 48k/128)"), 13.0f, colour (0xFFAAAACC));

    jitterSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    jitterSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The slider moves in whole steps only. The default is set without a notification, so start-up
    // applies no depth.
    jitterSlider.setRange (kSvrJitterDepthMin, kSvrJitterDepthMax, 1.0);
    jitterSlider.setValue (kSvrJitterDepthDefault, juce::dontSendNotification);
    jitterSlider.setColour (juce::Slider::thumbColourId, colour (0xFF44AAFF));
    jitterSlider.setColour (juce::Slider::trackColourId, colour (0xFF223355));
    jitterSlider.setColour (juce::Slider::backgroundColourId, colour (0xFF181828));
    setUp (jitterSlider);

    label (jitterStatusLabel, {}, 11.0f, colour (0xFF66CC88));
    jitterStatusLabel.setJustificationType (juce::Justification::centredRight);
}

void ServerControls::layOut (juce::Rectangle<int> area)
{
    // At the window's 600 by 490, the 20 pixel margins leave 560 by 450. The slices below add up
    // to exactly 450: 70 for the header and its gap, then 180, 20, 126, 12, 20 and 22.
    area.reduce (20, 20);

    // The painted header lies under the first slice.
    area.removeFromTop (50);
    area.removeFromTop (20);

    // Its rows take 28 + 30 + 4 × 24 = 154 of the 180 pixels, and the rest stays empty.
    auto status = area.removeFromTop (180);
    statusLabel.setBounds (status.removeFromTop (28));

    auto addressRow = status.removeFromTop (30);
    bindIpLabel.setBounds (addressRow.removeFromLeft (60));
    // The button is cut before the 6 pixel gap, and the combo box takes the width that is left:
    // 560 - 60 - 70 - 6 = 424 at the default size.
    refreshButton.setBounds (addressRow.removeFromRight (70).reduced (2));
    addressRow.removeFromRight (6);
    ipComboBox.setBounds (addressRow.reduced (0, 2));

    for (auto* label : { &clientsLabel, &audioConfigLabel, &dspLoadLabel, &pluginCountLabel })
        label->setBounds (status.removeFromTop (24));

    area.removeFromTop (20);

    // The two 40 pixel button rows, each inset 4 pixels top and bottom, and the 26 pixel address
    // label use 106 of the 126 pixels.
    auto buttons = area.removeFromTop (126);
    scanButton.setBounds (buttons.removeFromTop (40).reduced (0, 4));
    serverButton.setBounds (buttons.removeFromTop (40).reduced (0, 4));
    serverIpLabel.setBounds (buttons.removeFromTop (26));

    area.removeFromTop (12);

    auto jitterRow = area.removeFromTop (20);
    jitterLabel.setBounds (jitterRow.removeFromLeft (260));
    jitterStatusLabel.setBounds (jitterRow);

    jitterSlider.setBounds (area.removeFromTop (22));
}

void ServerControls::showAddressList (const AddressList& addresses)
{
    ipList.clear();
    ipComboBox.clear (juce::dontSendNotification);

    for (const auto& item : addresses.items)
    {
        ipList.add (item.address);
        // The id is the list's new size, so the first item gets id 1 and entry 0. Id 0 stays
        // unused, because the combo box reserves it for no selection.
        ipComboBox.addItem (item.text, ipList.size());
    }

    ipComboBox.setSelectedId (addresses.selectedId, juce::dontSendNotification);
}

namespace
{

void showServerButton (juce::TextButton& button, bool offersOff)
{
    // When offersOff is true the button shows the switch-off label with tomato text; when false,
    // the switch-on label in green.
    button.setButtonText (offersOff ? "SERVER: OFF" : "SERVER: ON");
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (offersOff ? 0xFF3A1E1Eu : 0xFF1E3A2Au));
    button.setColour (juce::TextButton::textColourOffId, offersOff ? juce::Colours::tomato : juce::Colours::limegreen);
}

} // namespace

void ServerControls::showSatelliteMode (bool satelliteMode)
{
    // In satellite mode the button offers to switch off.
    showServerButton (serverButton, satelliteMode);
}

void ServerControls::showSatelliteBindFailed()
{
    statusLabel.setText ("SATELLITE BIND FAILED", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colours::tomato);
    showServerButton (serverButton, false);
}

void ServerControls::showServerAddress (const juce::String& address)
{
    // Only the exact loopback text counts as local; every other address gets the other suffix.
    const auto kind = address == "127.0.0.1" ? "  (Localhost)" : "  (Thunderbolt)";
    serverIpLabel.setText ("Server: " + address + kind, juce::dontSendNotification);
}

juce::String ServerControls::selectedAddress() const
{
    const int id = ipComboBox.getSelectedId();

    // getSelectedId gives 0 when nothing is selected, and the lower bound catches that; the upper
    // bound catches ids beyond the list.
    if (id < 1 || id > ipList.size())
        return "0.0.0.0";

    return ipList[id - 1];
}
