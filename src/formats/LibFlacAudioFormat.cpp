#include "LibFlacAudioFormat.h"

#include "Id3v2Tag.h"

#include <cstring>

LibFlacAudioFormat::LibFlacAudioFormat()
    : ReadOnlyAudioFormat ("FLAC file", ".flac", { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 }, { 16, 24 })
{
}

/** A stream is taken when it starts (after an ID3v2 tag of any size, or after junk in
    its first 64 KiB, as flac -d finds it) with "fLaC", or with a frame header (a stream cut from
    its start). After "fLaC" there must be exactly one STREAMINFO, first, and metadata
    that fits in the file: anything else is a corrupt file, refused before the decoder
    sees it. Other files are left alone: libFLAC would search all of them for a frame. */
bool LibFlacAudioFormat::acceptsStream (juce::InputStream& stream)
{
    auto start = stream.getPosition();
    juce::MemoryBlock head;
    stream.readIntoMemoryBlock (head, 1 << 16);

    // libFLAC skips an ID3v2 tag in front of the stream, whatever its size (cover art
    // makes them large); so do we, looking at what follows it.
    if (head.getSize() >= (size_t) Id3v2Tag::headerSize)
    {
        if (const auto tag = Id3v2Tag::sizeOf (static_cast<const juce::uint8*> (head.getData())))
        {
            start += *tag;
            head.reset();
            if (stream.setPosition (start))
                stream.readIntoMemoryBlock (head, 1 << 16);
        }
    }

    const auto* bytes = static_cast<const juce::uint8*> (head.getData());
    const auto size = head.getSize();
    if (size >= 2 && bytes[0] == 0xff && (bytes[1] & 0xfe) == 0xf8)
        return true;

    juce::int64 magic = -1;
    for (size_t i = 0; i + 4 <= size && magic < 0; ++i)
        if (std::memcmp (bytes + i, "fLaC", 4) == 0)
            magic = (juce::int64) i;

    if (magic < 0)
        return false;

    stream.setPosition (start + magic + 4);

    for (int block = 0;; ++block)
    {
        juce::uint8 header[4] {};
        if (stream.read (header, 4) != 4)
            return false; // metadata cut short: nothing playable follows

        const bool isLast = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7f;
        const int length = (header[1] << 16) | (header[2] << 8) | header[3];

        if ((type == 0) != (block == 0))
            return false;

        const auto total = stream.getTotalLength();
        if (total >= 0 && stream.getPosition() + length > total)
            return false;

        if (isLast)
            return true;

        stream.skipNextBytes (length);
    }
}
