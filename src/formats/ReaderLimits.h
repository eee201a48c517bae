#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** What a file may declare for the rest of the player to cope with it. Every
    format the player registers applies these before it hands out a reader. */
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
        rate far above any real one (a header may claim 2 GHz) would have the transport
        resample tens of millions of samples for every block on the audio thread; a
        channel count in the billions would have the waveform overview allocate them. */
    static bool allow (const juce::AudioFormatReader& reader);
};
