#include "Mpg123AudioFormat.h"

#include "Id3v2Tag.h"

#include <cstring>
#include <optional>

Mpg123AudioFormat::Mpg123AudioFormat()
    : ReadOnlyAudioFormat ("MP3 file", ".mp3", { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }, { 32 })
{
}

namespace
{
struct FrameHeader
{
    int version = 0; // 1, 2, or 25 for MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    int bytes = 0; // 0 for a free-format frame
};

/** The frame a 4-byte header describes, or nothing when the bytes are not a valid header. */
std::optional<FrameHeader> parseFrameHeader (const juce::uint8* h)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return std::nullopt;

    const int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;

    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;

    FrameHeader frame;
    frame.version = versionBits == 3 ? 1 : (versionBits == 2 ? 2 : 25);
    frame.layer = 4 - layerBits;

    static constexpr int baseRates[] = { 44100, 48000, 32000 };
    frame.sampleRate = baseRates[rateIndex] / (frame.version == 1 ? 1 : (frame.version == 2 ? 2 : 4));

    static constexpr int kbps[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }, // MPEG-1 layer I
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 }, //    MPEG-1 layer II
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 }, //     MPEG-1 layer III
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 }, //    MPEG-2/2.5 layer I
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } //          MPEG-2/2.5 layers II, III
    };
    const int table = frame.version == 1 ? frame.layer - 1 : (frame.layer == 1 ? 3 : 4);
    const int bitrate = kbps[table][bitrateIndex] * 1000;

    if (bitrate == 0)
        return frame;

    if (frame.layer == 1)
        frame.bytes = (12 * bitrate / frame.sampleRate + padding) * 4;
    else if (frame.layer == 3 && frame.version != 1)
        frame.bytes = 72 * bitrate / frame.sampleRate + padding;
    else
        frame.bytes = 144 * bitrate / frame.sampleRate + padding;

    return frame;
}

constexpr int framesToSee = 4;

bool sameFreeFormatHeader (const juce::uint8* a, const juce::uint8* b)
{
    // The padding and private bits may differ from frame to frame.
    return a[0] == b[0] && a[1] == b[1] && (a[2] & 0xfc) == (b[2] & 0xfc) && a[3] == b[3];
}

/** Free format: no bitrate in the header, so a frame's length is where the next identical
    header starts. At the start of a stream one repeat will do; behind leading bytes, where
    a header is easily met by chance, a full run of framesToSee, each as long as the first
    give or take its padding (a byte, four in layer I). */
bool runOfFreeFormatFramesAt (juce::InputStream& stream, juce::int64 position, const juce::uint8* h, bool atStart)
{
    // The longest a free-format frame gets: 640 kbit/s (mpg123's limit) at the lowest rates.
    constexpr int maxFrameBytes = 5760;
    const int slot = ((h[1] >> 1) & 3) == 3 ? 4 : 1;

    juce::HeapBlock<juce::uint8> bytes ((size_t) maxFrameBytes * framesToSee + 4);
    stream.setPosition (position);
    const auto got = stream.read (bytes.get(), maxFrameBytes * framesToSee + 4);

    int length = 0;
    for (int i = 4; i + 4 <= juce::jmin (got, maxFrameBytes + 4) && length == 0; ++i)
        if (sameFreeFormatHeader (bytes.get() + i, h))
            length = i;

    if (length == 0)
        return false;
    if (atStart)
        return true;

    for (int seen = 2, at = length; seen < framesToSee; ++seen)
    {
        int next = 0;
        for (int d = length - slot; d <= length + slot && next == 0; d += slot)
            if (at + d + 4 <= got && sameFreeFormatHeader (bytes.get() + at + d, h))
                next = at + d;
        if (next == 0)
            return false;
        at = next;
    }

    return true;
}

/** Whether consecutive frames of one stream start at `position`: framesToSee of them,
    or, where `shortFileWillDo`, the whole of a file too short for that. */
bool runOfFramesAt (juce::InputStream& stream, juce::int64 position, bool shortFileWillDo)
{
    juce::uint8 h[4] {};
    if (! stream.setPosition (position) || stream.read (h, 4) != 4)
        return false;

    const auto first = parseFrameHeader (h);
    if (! first)
        return false;

    if (first->bytes == 0)
        return runOfFreeFormatFramesAt (stream, position, h, shortFileWillDo);

    position += first->bytes;
    const auto total = stream.getTotalLength();

    for (int seen = 1; seen < framesToSee; ++seen)
    {
        if (position == total)
            return shortFileWillDo; // a short file of whole frames

        if (! stream.setPosition (position) || stream.read (h, 4) != 4)
            return shortFileWillDo && seen >= 2 && total >= 0 && position + 4 > total; // its last frame cut

        const auto frame = parseFrameHeader (h);
        if (! frame || frame->bytes == 0 || frame->version != first->version || frame->layer != first->layer
            || frame->sampleRate != first->sampleRate)
            return false;

        position += frame->bytes;
    }

    return true;
}

/** The four bytes open another format's file (a WAV file may carry MP3 data). */
bool startsAnotherFormat (const juce::uint8* bytes)
{
    for (auto* foreign : { "RIFF", "RIFX", "FORM", "fLaC", "OggS", "RF64" })
        if (std::memcmp (bytes, foreign, 4) == 0)
            return true;

    return false;
}
} // namespace

bool Mpg123AudioFormat::holdsMpegAudio (juce::InputStream& stream)
{
    const auto base = stream.getPosition();
    juce::uint8 start[Id3v2Tag::headerSize] {};
    if (stream.read (start, Id3v2Tag::headerSize) != Id3v2Tag::headerSize)
        return false;

    // Another format's header says the file is not MPEG audio, whatever frames it holds
    // (a WAV file may carry MP3 data).
    if (startsAnotherFormat (start))
        return false;

    // An ID3v2 tag says what follows is MPEG audio, unless another format's header does.
    if (const auto tag = Id3v2Tag::sizeOf (start))
    {
        juce::uint8 next[4] {};
        stream.setPosition (base + *tag);
        return stream.read (next, 4) != 4 || ! startsAnotherFormat (next);
    }

    // Otherwise a run of frames, all of one stream's kind, from the first byte...
    if (runOfFramesAt (stream, base, true))
        return true;

    // ...or behind leading bytes that are no frames (zero padding, junk), as mpg123 and
    // ffmpeg find them: then a full run of frames, within the first maxLeadingBytes.
    // That bound is where libmpg123 (1.31) itself stops looking: measured, 65,000 zero
    // bytes in front of an MP3 still play in mpg123 and 65,536 do not.
    constexpr int maxLeadingBytes = 65000;
    juce::HeapBlock<juce::uint8> lead ((size_t) maxLeadingBytes + 1);
    stream.setPosition (base);
    const auto got = stream.read (lead.get(), maxLeadingBytes + 1);

    for (int i = 1; i + 1 < got; ++i)
        if (lead[i] == 0xff && (lead[i + 1] & 0xe0) == 0xe0 && runOfFramesAt (stream, base + i, false))
            return true;

    return false;
}
