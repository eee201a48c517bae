#include "LibFlacAudioFormat.h"

#include <cstring>

LibFlacAudioFormat::LibFlacAudioFormat()
    : ReadOnlyAudioFormat ("FLAC file", ".flac")
{
}

juce::Array<int> LibFlacAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
}

juce::Array<int> LibFlacAudioFormat::getPossibleBitDepths() { return { 16, 24 }; }

/** A valid FLAC stream has exactly one STREAMINFO, first, and metadata that fits
    in the file. Anything else is a corrupt file, refused before the decoder sees it. */
bool LibFlacAudioFormat::acceptsStream (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    auto fail = [&]
    { stream.setPosition (start); return false; };
    auto pass = [&]
    { stream.setPosition (start); return true; };

    char magic[4] {};
    if (stream.read (magic, 4) != 4)
        return pass();

    // libFLAC skips an ID3v2 tag in front of the stream; so do we.
    if (std::memcmp (magic, "ID3", 3) == 0)
    {
        juce::uint8 header[6] {};
        if (stream.read (header, 6) != 6)
            return pass();
        const auto tagSize = ((header[2] & 0x7f) << 21) | ((header[3] & 0x7f) << 14) | ((header[4] & 0x7f) << 7) | (header[5] & 0x7f);
        stream.setPosition (start + 10 + tagSize);
        if (stream.read (magic, 4) != 4)
            return pass();
    }

    if (std::memcmp (magic, "fLaC", 4) != 0)
        return pass();

    for (int block = 0;; ++block)
    {
        juce::uint8 header[4] {};
        if (stream.read (header, 4) != 4)
            return fail(); // metadata cut short: nothing playable follows

        const bool isLast = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7f;
        const int length = (header[1] << 16) | (header[2] << 8) | header[3];

        if ((type == 0) != (block == 0))
            return fail();

        const auto total = stream.getTotalLength();
        if (total >= 0 && stream.getPosition() + length > total)
            return fail();

        if (isLast)
            return pass();

        stream.skipNextBytes (length);
    }
}
