#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** The formats the player reads, and the one way to open a file with them. */
class PlayerFormats
{
public:
    /** JUCE's basic set in its order (WAV, AIFF, FLAC, Ogg Vorbis), with WAV and AIFF
        read through libsndfile and FLAC through libFLAC, then MP3 through libmpg123, and
        last FFmpeg's libraries for the codecs none of those decodes. */
    static void registerAll (juce::AudioFormatManager& formats);

    /** A reader for the stream from the first format that takes it, or nullptr. */
    static std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats,
                                                                     std::unique_ptr<juce::InputStream> stream);
};
