#pragma once

#include "ReportsDataEnd.h"

#include <juce_audio_formats/juce_audio_formats.h>

class FfmpegLibraries;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

/** The catch-all decoder: FFmpeg's libraries (as Debian ships them) for a WAV, AIFF,
    FLAC or MPEG audio stream in a codec none of the player's own readers decodes
    (AIFF-C with MACE, G.722 or QDesign audio, MPEG layer I or II in a WAV, and the
    like). A file in a codec the other readers do decode was refused by them for a
    reason and is refused here too.

    The length is counted by decoding the whole stream once as it opens: demuxers
    only estimate it. A stream whose rate or channel count changes on the way is
    refused rather than played as garbage. Reading a sample behind what was decoded
    goes back to the start and decodes forward. Gives floats.

    Like every AudioFormatReader, one thread at a time.
*/
class FfmpegAudioFormatReader : public juce::AudioFormatReader,
                                public ReportsDataEnd
{
public:
    /** Takes ownership of the stream; check isOpen() before use. Opens FFmpeg's
        libraries if no reader has yet; without them (nullptr) refuses every stream. */
    explicit FfmpegAudioFormatReader (juce::InputStream* sourceStream);
    FfmpegAudioFormatReader (juce::InputStream* sourceStream, const FfmpegLibraries* libraries);
    ~FfmpegAudioFormatReader() override;

    bool isOpen() const noexcept { return opened; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** The demuxers taken: those of the file types the player offers. */
    static bool isOfferedContainer (const char* demuxerName);

    /** Whether the player's own readers decode this codec (an AVCodecID). */
    static bool isDecodedElsewhere (int codecId);

    /** What the demuxer's I/O callbacks read through: the stream, from where it began. */
    struct StreamAccess
    {
        juce::InputStream* input = nullptr;
        juce::int64 start = 0;
    };

private:
    bool openDemuxer();
    void closeDemuxer();
    bool countSamples();
    bool decodeNextFrame();
    void takeFrame();

    const FfmpegLibraries* ff;
    juce::int64 streamStart = 0;
    StreamAccess access;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool draining = false;

    juce::AudioBuffer<float> decoded; // the frame decoded last, as floats
    int decodedSamples = 0;
    int frameRate = 0; // of the frame decoded last
    juce::int64 decodedStart = 0; // the file's sample at decoded's first

    bool opened = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FfmpegAudioFormatReader)
};
