// The framework's own footprint: a JUCE application with one empty window of
// Lumetra's size and nothing else. The whole-program measurement starts it to
// learn what any JUCE window costs on this machine.
#include <juce_gui_basics/juce_gui_basics.h>

class EmptyWindowApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Empty JUCE Window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> (getApplicationName(), juce::Colours::darkgrey, juce::DocumentWindow::allButtons, true);
        window->setUsingNativeTitleBar (true);
        window->centreWithSize (900, 500);
        window->setVisible (true);
    }

    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (EmptyWindowApp)
