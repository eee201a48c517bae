#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

/** The channel positions an AIFF-C file's CHAN chunk declares.

    The chunk holds Core Audio's AudioChannelLayout, big-endian: a layout tag, a
    channel bitmap, and a count of per-channel descriptions. libsndfile (1.2.0) knows
    the names of many layout tags but the positions of few (not MPEG 4.0 A, say, which
    ffmpeg writes for 4.0), and reads neither bitmaps nor descriptions; this reads all
    three kinds for the layouts in use. */
class CoreAudioChannelLayout
{
public:
    /** The position of each channel in file order from a CHAN chunk's data, or an
        empty array where it does not name exactly `channels` channels of known
        position, each once. */
    static juce::Array<juce::AudioChannelSet::ChannelType> parse (const void* chunkData, size_t size, int channels);
};
