#pragma once

#include "TestFiles.h"

namespace lumetra::test
{
/** Gives this process a test-only ALSA default device through a HOME of its own.

    Must be set up before anything in the process opens ALSA: ALSA reads its
    configuration once per process (each test case runs in its own process).
*/
class AlsaTestDevice
{
public:
    enum class Kind
    {
        fileSink, // every sample played lands in capture.raw; not paced in real time
        none // no configuration: this machine has no sound card, so no device opens
    };

    explicit AlsaTestDevice (Kind kind);
    ~AlsaTestDevice();

    /** The interleaved float samples the program wrote so far, as channels. */
    juce::AudioBuffer<float> readCapture (int numChannels = 2) const;

    juce::File captureFile() const { return folder.file ("capture.raw"); }

private:
    TempFolder folder;
    juce::String previousHome, previousRuntimeDir;
};
} // namespace lumetra::test
