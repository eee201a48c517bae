#pragma once

#include "Mpg123AudioFormatReader.h"
#include "ReadOnlyAudioFormat.h"

/** MP3 data in a WAV file (format tag 0x55), read by libmpg123 from the data chunk.

    libsndfile reads these too, but reports a length estimated from the bitrate (a few
    hundred samples more than its decoder gives; the rest read as silence) and misreads
    variable-bitrate data. Here the data chunk is scanned like any MP3 file: an exact
    length and exact seeks. Registered before the WAV format, which still takes the files
    this one refuses.
*/
class WavMpegAudioFormat : public ReadOnlyAudioFormat<Mpg123AudioFormatReader>
{
public:
    WavMpegAudioFormat();

    /** Where the data chunk of a RIFF WAVE file whose format tag is MPEG layer III lies,
        or an empty range for any other stream. Moves the position. */
    static juce::Range<juce::int64> mpegDataOf (juce::InputStream& stream);

protected:
    bool acceptsStream (juce::InputStream& stream) override;
    std::unique_ptr<Mpg123AudioFormatReader> openReader (juce::InputStream* stream) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavMpegAudioFormat)
};
