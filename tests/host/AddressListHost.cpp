// A small program that fills the window's address list from this machine's
// interfaces, as the server's refresh does, and prints what the list shows,
// for the black-box tests that run it in network namespaces of their own:
// "ITEM <id> <text>" per item in order, "SELECTED <id>" and "DETECTED
// <address>" (the address the server label shows).

#include "server/AddressList.h"
#include "server/ServerControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;

    ServerControls controls;
    controls.showAddressList (AddressList::build (tovi::platform::listIpv4InterfaceAddresses()));

    for (int index = 0; index < controls.ipComboBox.getNumItems(); ++index)
        std::cout << "ITEM " << controls.ipComboBox.getItemId (index) << ' '
                  << controls.ipComboBox.getItemText (index) << '\n';

    std::cout << "SELECTED " << controls.ipComboBox.getSelectedId() << '\n'
              << "DETECTED " << AddressList::detectBridgeAddress (tovi::platform::listIpv4InterfaceAddresses())
              << std::endl;
    return 0;
}
