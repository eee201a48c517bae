#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** What a file may declare for the rest of the player to cope with it. Our readers
    apply these before they hand out a reader; PlayerFormats::createReaderFor applies
    them again to whatever reader it returns, so JUCE's Ogg reader, which knows nothing
    of them, is held to them too. */
class ReaderLimits
{
public:
    /** The highest sample rate a file may declare: 768 kHz, the top of what recorders and converters offer. */
    static constexpr double maxSampleRate = 768000.0;

    /** The most channels a file may have: above any recording format in use (object-based masters carry 128). */
    static constexpr unsigned int maxChannels = 256;

    /** The widest sample a file may declare: 64-bit floating point. */
    static constexpr unsigned int maxBitsPerSample = 64;

    /** True when the reader describes audio that can be played. A corrupt file can pass
        for audio without channels or rate, and no reader source copes with that. A
        rate far above any real one (a header may claim 2 GHz) would have the read-ahead
        thread's converter work through thousands of input samples for each one played
        (it refuses ratios above 256 anyway), and the waveform overview read a day's worth
        of samples for a minute of sound; a channel count in the billions would have the
        overview allocate them. */
    static bool allow (const juce::AudioFormatReader& reader);
};
