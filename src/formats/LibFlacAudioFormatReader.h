#pragma once

#include "ReportsDataEnd.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <vector>

/** A libFLAC decoder over a JUCE input stream. Samples come out as 32-bit
    integers, left-aligned whatever the stream's bit depth, as JUCE's readers give them.

    Each decoded frame is kept until the reads move past it; reads that jump
    elsewhere seek. A frame carrying fewer channels than the stream header names
    repeats its last channel; one with more gives only the header's channels.

    Like every AudioFormatReader, one thread at a time.
*/
class LibFlacAudioFormatReader : public juce::AudioFormatReader,
                                 public ReportsDataEnd
{
public:
    /** Takes ownership of the stream; check isOpen() before use. */
    explicit LibFlacAudioFormatReader (juce::InputStream* sourceStream);
    ~LibFlacAudioFormatReader() override;

    bool isOpen() const noexcept { return opened; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** libFLAC's callbacks, on whichever thread is reading. */
    /** The Vorbis comments' TITLE, ARTIST and ALBUM, into metadataValues. */
    void takeVorbisComment (const FLAC__StreamMetadata_VorbisComment& comment);
    void takeStreamInfo (unsigned int channels, unsigned int bits, unsigned int rate, juce::uint64 totalSamples,
                         unsigned int maxBlockSize);
    void takeFrame (const FLAC__Frame& frame, const int* const* buffer);

private:
    bool open();
    bool decodeNextFrame();
    bool rewind();
    bool decodeUpTo (juce::int64 sample);
    bool seekToSample (juce::int64 sample);

    FLAC__StreamDecoder* decoder = nullptr;
    bool opened = false, gotStreamInfo = false, countingOnly = false, frameArrived = false;
    juce::int64 countedSamples = 0;
    bool probingFormat = false, sequentialOnly = false, rateMismatch = false;
    unsigned int declaredMaxBlockSize = 0;
    juce::int64 nextFrameStart = 0;
    juce::int64 declaredLength = 0; // STREAMINFO's total, 0 if unknown

    // Where each frame starts, in a file cut short of what its header declares: seeks
    // there go by these instead of by the header. Noted while the frames are counted.
    struct IndexedFrame
    {
        juce::int64 sample, byte;
    };
    std::vector<IndexedFrame> frameIndex;
    juce::int64 pendingFrameByte = -1; // the byte the frame being counted starts at, or -1

    std::vector<int> frameSamples; // channel after channel, frameCapacity each
    int frameCapacity = 0;
    juce::int64 frameStart = 0;
    int frameLength = 0;
    bool frameValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibFlacAudioFormatReader)
};
