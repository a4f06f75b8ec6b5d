#include "server/ServerControls.h"

void ServerControls::addTo (juce::Component& content)
{
    const auto setUp = [&content] (juce::Component& control) { content.addAndMakeVisible (control); };
    const auto label = [&setUp] (juce::Label& control, const juce::String& text)
    {
        control.setText (text, juce::dontSendNotification);
        setUp (control);
    };
    const auto button = [&setUp] (juce::TextButton& control, const juce::String& text)
    {
        control.setButtonText (text);
        setUp (control);
    };

    label (statusLabel, "Status: STOPPED");
    label (bindIpLabel, "Bind IP:");
    setUp (ipComboBox);
    button (refreshButton, "Refresh");
    label (clientsLabel, "Clients: 0");
    label (audioConfigLabel, "SR: -- / BS: --");
    label (dspLoadLabel, "CPU: 0%");
    label (pluginCountLabel, "Plugins: 0");
    button (scanButton, "Scan Plugins");
    button (serverButton, "SATELLITE: OFF");
    label (serverIpLabel, "Server IP: detecting...");
    label (jitterLabel, juce::String::fromUTF8 ("Jitter Depth:  2×  (~5ms @ 48k/128)"));
    jitterSlider.setRange (1.0, 16.0, 1.0);
    jitterSlider.setValue (2.0, juce::dontSendNotification);
    setUp (jitterSlider);
    label (jitterStatusLabel, {});
}

void ServerControls::layOut (juce::Rectangle<int> area)
{
    constexpr int rowHeight = 26;

    for (auto* control : std::initializer_list<juce::Component*> {
             &statusLabel, &bindIpLabel, &ipComboBox, &refreshButton, &clientsLabel, &audioConfigLabel,
             &dspLoadLabel, &pluginCountLabel, &scanButton, &serverButton, &serverIpLabel,
             &jitterLabel, &jitterSlider, &jitterStatusLabel })
        control->setBounds (area.removeFromTop (rowHeight).reduced (2));
}

namespace
{

void showServerButton (juce::TextButton& button, bool offersOff)
{
    button.setButtonText (offersOff ? "SERVER: OFF" : "SERVER: ON");
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (offersOff ? 0xFF3A1E1Eu : 0xFF1E3A2Au));
    button.setColour (juce::TextButton::textColourOffId, offersOff ? juce::Colours::tomato : juce::Colours::limegreen);
}

} // namespace

void ServerControls::showSatelliteMode (bool satelliteMode)
{
    showServerButton (serverButton, satelliteMode);
}

void ServerControls::showSatelliteBindFailed()
{
    statusLabel.setText ("SATELLITE BIND FAILED", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colours::tomato);
    showServerButton (serverButton, false);
}

juce::String ServerControls::selectedAddress() const
{
    const int id = ipComboBox.getSelectedId();

    if (id < 1 || id > ipList.size())
        return "0.0.0.0";

    return ipList[id - 1];
}
