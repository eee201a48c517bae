#pragma once

#include "ReportsDataEnd.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

struct mpg123_handle_struct;

/** A libmpg123 decoder over a JUCE input stream, giving 32-bit float samples.

    The whole stream is scanned when the reader opens, so its length is exact and
    seeks land on the requested sample. Encoder delay and padding are removed
    when the file says how much there is (LAME/Xing header), the delay also when
    the file is cut short.

    Like every AudioFormatReader, one thread at a time: the transport's read-ahead
    thread or the thumbnail's cache thread, never both on the same reader.
*/
class Mpg123AudioFormatReader : public juce::AudioFormatReader,
                                public ReportsDataEnd
{
public:
    /** Takes ownership of the stream; check isOpen() before use. The MPEG audio is the
        whole stream, or only `region` of it (the data chunk of a WAV file). */
    explicit Mpg123AudioFormatReader (juce::InputStream* sourceStream, juce::Range<juce::int64> region = {});
    ~Mpg123AudioFormatReader() override;

    /** True when the stream holds MPEG audio in a format this reader can give. */
    bool isOpen() const noexcept { return opened; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    bool open();
    bool scanFrames (long rate);
    /** The ID3 tags' title, artist and album, into metadataValues. */
    void storeTags();
    bool seekTo (juce::int64 sample);
    bool seekByDecoding (juce::int64 sample);
    void clearFrom (int* const* destChannels, int numDestChannels, int offset, int numSamples) const;

    juce::Range<juce::int64> dataRegion;
    std::unique_ptr<juce::SubregionStream> regionInput;
    // libmpg123 asks for a frame's bytes at a time; a file stream would make each a system call.
    std::unique_ptr<juce::BufferedInputStream> bufferedInput;
    mpg123_handle_struct* handle = nullptr;
    bool opened = false;
    bool failed = false;
    bool stitched = false; // files joined end to end: seeks decode from the start
    juce::int64 decodePosition = 0;
    juce::int64 leadIn = 0; // decoded samples before the audio, when libmpg123 does not skip them
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormatReader)
};
