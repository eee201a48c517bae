#include "WavMpegAudioFormat.h"

#include "Mpg123AudioFormat.h"

#include <cstring>

namespace
{
constexpr int mpegLayer3Tag = 0x55;

// A WAV file holds a handful of chunks; a stream of tiny ones is not worth walking.
constexpr int maxChunks = 1000;
} // namespace

WavMpegAudioFormat::WavMpegAudioFormat()
    : ReadOnlyAudioFormat ("MP3 in WAV file", ".wav .bwf", { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }, { 32 })
{
}

juce::Range<juce::int64> WavMpegAudioFormat::mpegDataOf (juce::InputStream& stream)
{
    const auto base = stream.getPosition();
    char riff[12] {};
    if (stream.read (riff, 12) != 12 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
        return {};

    const auto total = stream.getTotalLength();
    bool mpeg = false;
    auto position = base + 12;

    for (int chunk = 0; chunk < maxChunks; ++chunk)
    {
        char id[4] {};
        juce::uint8 sizeBytes[4] {};
        if (! stream.setPosition (position) || stream.read (id, 4) != 4 || stream.read (sizeBytes, 4) != 4)
            return {};

        const auto size = (juce::int64) juce::ByteOrder::littleEndianInt (sizeBytes);
        const auto body = position + 8;

        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            juce::uint8 tag[2] {};
            if (size < 16 || stream.read (tag, 2) != 2)
                return {};
            mpeg = juce::ByteOrder::littleEndianShort (tag) == mpegLayer3Tag;
            if (! mpeg)
                return {};
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            if (! mpeg)
                return {};

            // A size of 0 or one past the file (a writer that never came back to fill it
            // in) means the data runs to the end, as the other WAV readers take it.
            const auto end = total < 0 ? body + size : (size == 0 || body + size > total ? total : body + size);
            return { body, end };
        }

        position = body + size + (size & 1);
        if (total >= 0 && position >= total)
            return {};
    }

    return {};
}

bool WavMpegAudioFormat::acceptsStream (juce::InputStream& stream)
{
    const auto data = mpegDataOf (stream);
    if (data.isEmpty())
        return false;

    juce::SubregionStream region (&stream, data.getStart(), data.getLength(), false);
    return Mpg123AudioFormat::holdsMpegAudio (region);
}

std::unique_ptr<Mpg123AudioFormatReader> WavMpegAudioFormat::openReader (juce::InputStream* stream)
{
    const auto start = stream->getPosition();
    const auto data = mpegDataOf (*stream);
    stream->setPosition (start);
    if (data.isEmpty())
        return nullptr;

    return std::make_unique<Mpg123AudioFormatReader> (stream, data);
}
