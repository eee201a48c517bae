/*
 * Points HOME and XDG_RUNTIME_DIR at a temporary folder, so that ALSA finds either a configuration
 * that writes playback to a file or none at all. The constructor saves the old values before it
 * changes them, and the destructor puts them back. What was played is read from the raw file as
 * float frames.
 */
#include "AlsaTestDevice.h"

#include <cstdlib>

namespace lumetra::test
{
AlsaTestDevice::AlsaTestDevice (Kind kind)
    : previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
      previousRuntimeDir (juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}))
{
    if (kind == Kind::fileSink)
    {
        const juce::StringArray config { "pcm.!default {",
                                         "    type file",
                                         "    slave.pcm \"null\"",
                                         "    file \"" + captureFile().getFullPathName() + "\"",
                                         "    format \"raw\"",
                                         "}" };
        folder.file (".asoundrc").replaceWithText (config.joinIntoString ("\n") + "\n");
    }

    // An empty runtime folder: no PulseAudio server can take over ALSA's default.
    const auto runtimeDir = folder.file ("run");
    runtimeDir.createDirectory();
    setenv ("HOME", folder.get().getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_RUNTIME_DIR", runtimeDir.getFullPathName().toRawUTF8(), 1);
}

AlsaTestDevice::~AlsaTestDevice()
{
    // The folder member is destroyed after this body, so the environment no longer points into it
    // when it is deleted.
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    setenv ("XDG_RUNTIME_DIR", previousRuntimeDir.toRawUTF8(), 1);
}

juce::AudioBuffer<float> AlsaTestDevice::readCapture (int numChannels) const
{
    juce::MemoryBlock data;
    captureFile().loadFileAsData (data);

    // Rounds down to whole frames: 20 bytes of stereo give 20 / 8 = 2 frames, and the half-written
    // third is left out.
    const auto numFrames = (int) (data.getSize() / (sizeof (float) * (size_t) numChannels));
    juce::AudioBuffer<float> buffer (numChannels, numFrames);
    const auto* samples = static_cast<const float*> (data.getData());

    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, i, samples[i * numChannels + c]);

    return buffer;
}
} // namespace lumetra::test
