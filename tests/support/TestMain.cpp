// One JUCE GUI initialisation for the whole run: components, timers, the message loop
// and X errors behave as in the program.
#include "support/TestXlib.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    lumetra::test::TestXlib::initialise();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    // Timers and pending messages of the last case must not outlive the framework.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return result;
}
