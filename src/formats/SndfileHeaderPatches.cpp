/*
 * Walks the chunks of a WAV or AIFF file and lists four-byte replacements, which are laid over the
 * bytes as libsndfile reads them, leaving the stream's own data unchanged. Patch offsets are
 * absolute stream positions, matched against where each read began. The walk moves the stream, so
 * the caller must restore its position.
 */
#include "SndfileHeaderPatches.h"

#include <cstring>

std::vector<SndfileHeaderPatches::Patch> SndfileHeaderPatches::find (juce::InputStream& in)
{
    std::vector<Patch> patches;
    char header[12] {};
    if (in.read (header, 12) != 12)
        return patches;

    const bool aiff = std::memcmp (header, "FORM", 4) == 0;
    const bool bigEndian = aiff || std::memcmp (header, "RIFX", 4) == 0;
    if (! aiff && ! bigEndian && std::memcmp (header, "RIFF", 4) != 0)
        return patches;

    const auto total = in.getTotalLength();

    for (int chunks = 0; chunks < 10000; ++chunks)
    {
        const auto at = in.getPosition();
        char name[4] {};
        if (in.read (name, 4) != 4)
            break;

        // Widened from unsigned, so a size above 2 GB stays positive.
        const auto size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());

        // Only the name changes; the size stays, so later chunks keep their place.
        if (aiff && std::memcmp (name, "COMT", 4) == 0)
            patches.push_back ({ at, { '_', '_', '_', '_' } });

        // Channels (2 bytes), frames (4), sample size (2), rate (10), and in AIFF-C the
        // compression type (4). The patch rewrites the frames' low half as it is.
        juce::uint8 common[22] {};
        if (aiff && std::memcmp (name, "COMM", 4) == 0 && size >= 18 && in.read (common, 22) >= 18)
        {
            const int bits = (common[6] << 8) | common[7];
            const bool uncompressed = std::memcmp (header + 8, "AIFF", 4) == 0
                                      || (size >= 22 && (std::memcmp (common + 18, "NONE", 4) == 0 || std::memcmp (common + 18, "twos", 4) == 0));
            // AIFF keeps such samples left-aligned in a whole byte, so they read correctly as
            // 8-bit.
            if (uncompressed && bits >= 1 && bits <= 7)
                patches.push_back ({ at + 12, { (char) common[4], (char) common[5], 0, 8 } });
        }

        if (! aiff && std::memcmp (name, "data", 4) == 0)
        {
            if (size == 0 && total > at + 8)
            {
                // With the chunk at 36 in a 1044-byte RIFF file, rest is 1000, written as E8 03 00
                // 00.
                const auto rest = (juce::uint32) juce::jmin (total - (at + 8), (juce::int64) 0xfffffff0);
                patches.push_back ({ at + 4, { (char) (bigEndian ? rest >> 24 : rest), (char) (bigEndian ? rest >> 16 : rest >> 8), (char) (bigEndian ? rest >> 8 : rest >> 16), (char) (bigEndian ? rest : rest >> 24) } });
            }
            break;
        }

        // Odd-sized chunks carry a pad byte: size 5 at 12 puts the next at 26.
        if ((aiff && std::memcmp (name, "SSND", 4) == 0) || ! in.setPosition (at + 8 + size + (size & 1)) || in.isExhausted())
            break;
    }

    return patches;
}

void SndfileHeaderPatches::apply (const std::vector<Patch>& patches, juce::int64 from, void* buffer, juce::int64 got)
{
    // Writes only the overlap: for a patch at 40, a read of bytes 0 to 41 gets its first two
    // bytes, the next read the others.
    for (const auto& patch : patches)
        for (juce::int64 i = juce::jmax (patch.at, from); i < juce::jmin (patch.at + 4, from + got); ++i)
            static_cast<char*> (buffer)[i - from] = patch.bytes[i - patch.at];
}
