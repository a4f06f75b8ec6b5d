/*
 * Builds the server window around its content and sends the close button to the application's quit
 * request, the same path that signals take.
 */
#include "app/MainWindow.h"

#include "server/ServerMainComponent.h"

ToviServerApplication::MainWindow::MainWindow (const juce::String& title)
    : juce::DocumentWindow (title, juce::Colour (kBackgroundArgb), juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new ServerMainComponent(), true);
    setResizable (false, false);
    // The window already has the content's size here, since setContentOwned with true resized it
    // to fit.
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

ToviServerApplication::MainWindow::~MainWindow() = default;

void ToviServerApplication::MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}
