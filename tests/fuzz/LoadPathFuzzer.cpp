// libFuzzer entry points for the file-loading path (see LoadPathHarness).
#include "LoadPathHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace
{
juce::AudioFormatManager* formats = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The hub's displays are components: the framework must be up, once, for the
    // whole run (the process ends without tearing it down).
    static juce::ScopedJuceInitialiser_GUI juce;
    static juce::AudioFormatManager playerFormats;
    playerFormats.registerBasicFormats();
    formats = &playerFormats;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    lumetra::test::exerciseLoadPath (*formats, data, size);
    return 0;
}
