// libFuzzer entry points for the file-loading path (see LoadPathHarness).
#include "LoadPathHarness.h"
#include "formats/PlayerFormats.h"

#include "player/AudioPlayerComponent.h"
#include "support/TestXlib.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace
{
juce::AudioFormatManager* formats = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The framework stays up for the whole run and is never torn down: libFuzzer
    // ends the process with exit(), after JUCE's own statics are gone, so a static
    // initialiser's destructor would free them twice. Reachable through these
    // pointers, neither counts as a leak.
    lumetra::test::TestXlib::initialise(); // JUCE opens the display: no X error may end the run
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
    formats = new juce::AudioFormatManager();
    PlayerFormats::registerAll (*formats);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    lumetra::test::exerciseLoadPath (*formats, data, size);
    return 0;
}
