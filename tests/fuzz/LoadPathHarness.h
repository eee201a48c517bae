#pragma once

#include <cstddef>

namespace lumetra::test
{
/** Feeds bytes through the player's load path as a file would go: reader creation
    through the player's formats, every sample read through a reader source, the
    waveform thumbnail built from them, and a few blocks pulled through the hub.
    Returns true when a reader accepted the bytes. Needs JUCE's GUI initialised. */
bool exerciseLoadPath (const void* data, std::size_t size);
} // namespace lumetra::test
