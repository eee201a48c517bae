/*
 * Checks the header's fixed bytes, then adds up the sizes; the caller must supply all ten bytes.
 */
#include "Id3v2Tag.h"

#include <cstring>

std::optional<juce::int64> Id3v2Tag::sizeOf (const juce::uint8* header)
{
    if (std::memcmp (header, "ID3", 3) != 0 || header[3] == 0xff || header[4] == 0xff
        || ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
        return std::nullopt;

    // Seven bits per byte: 0, 0, 2, 1 give 257.
    const auto body = ((juce::int64) header[6] << 21) | (header[7] << 14) | (header[8] << 7) | header[9];
    const auto footer = (header[5] & 0x10) != 0 ? headerSize : 0;
    return headerSize + body + footer;
}
