#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>

namespace lumetra::test
{
/** Feeds bytes through the player's load path as a file would go: reader creation
    through the player's formats, every sample read through a reader source, the
    waveform thumbnail built from them, and a few blocks pulled through the hub.
    Returns true when a reader accepted the bytes. `formats` is set up as the
    player sets up its own (the basic formats). Needs JUCE's GUI initialised. */
bool exerciseLoadPath (juce::AudioFormatManager& formats, const void* data, std::size_t size);
} // namespace lumetra::test
