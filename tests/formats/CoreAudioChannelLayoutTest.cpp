// CHAN chunks as AIFF-C writers put them: a named layout, a channel bitmap or one
// description per channel; anything that does not name every channel once declares
// nothing.
#include "formats/CoreAudioChannelLayout.h"

#include <gtest/gtest.h>

namespace
{
using Type = juce::AudioChannelSet::ChannelType;

// Builds the chunk body big-endian: tag, bitmap and description count, then five words per label.
// That is 12 bytes plus 20 for each label, so two labels give 52.
std::vector<unsigned char> chunk (juce::uint32 tag, juce::uint32 bitmap, std::vector<juce::uint32> labels = {})
{
    std::vector<unsigned char> bytes;
    auto put = [&bytes] (juce::uint32 v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((unsigned char) (v >> shift));
    };
    put (tag);
    put (bitmap);
    put ((juce::uint32) labels.size());
    for (auto label : labels)
    {
        put (label);
        for (int i = 0; i < 4; ++i) // flags and three coordinates
            put (0);
    }
    return bytes;
}

struct ChanCase
{
    const char* name;
    std::vector<unsigned char> bytes;
    // Passed to parse next to the bytes; a layout that names another number of channels is
    // refused.
    int channels;
    std::vector<Type> expected; // empty: declares nothing
};

// Named tags carry a layout number in the upper half and a channel count in the lower, as (115 <<
// 16) | 4 does for four channels. Here the lower half is 0 and the set bits of the bitmap give the
// count.
constexpr juce::uint32 bitmapTag = 1u << 16;
} // namespace

TEST (CoreAudioChannelLayout, ReadsNamedBitmapAndDescribedLayoutsAndNothingElse)
{
    // In the unknown-bit case 0x3 | (1u << 20) sets three bits for three channels, so the count is
    // right and the bit itself has to cause the refusal. The cut cases lose a single byte each: 51
    // of 52, and 11 of the 12 header bytes.
    const ChanCase cases[] = {
        { "MPEG 4.0 A, as ffmpeg writes 4.0", chunk ((115u << 16) | 4, 0), 4, { Type::left, Type::right, Type::centre, Type::centreSurround } },
        { "MPEG 5.1 D, centre first", chunk ((124u << 16) | 6, 0), 6, { Type::centre, Type::left, Type::right, Type::leftSurround, Type::rightSurround, Type::LFE } },
        { "bitmap of 6.0, as ffmpeg writes it", chunk (bitmapTag, 0x1 | 0x2 | 0x4 | 0x100 | 0x200 | 0x400), 6, { Type::left, Type::right, Type::centre, Type::centreSurround, Type::leftSurroundSide, Type::rightSurroundSide } },
        { "descriptions", chunk (0, 0, { 3, 1, 2, 4 }), 4, { Type::centre, Type::left, Type::right, Type::LFE } },
        { "named layout of another count", chunk ((115u << 16) | 4, 0), 6, {} },
        { "bitmap naming too few channels", chunk (bitmapTag, 0x3), 4, {} },
        { "bitmap with a bit of no known position", chunk (bitmapTag, 0x3 | (1u << 20)), 3, {} },
        { "unknown tag", chunk ((999u << 16) | 2, 0), 2, {} },
        { "a label twice", chunk (0, 0, { 1, 1 }), 2, {} },
        { "an unknown label", chunk (0, 0, { 1, 200 }), 2, {} },
        { "descriptions cut short", []
          { auto b = chunk (0, 0, { 1, 2 }); b.resize (b.size() - 1); return b; }(),
          2,
          {} },
        { "header cut short", []
          { auto b = chunk (bitmapTag, 0x3); b.resize (11); return b; }(),
          2,
          {} },
    };

    for (const auto& c : cases)
    {
        const auto parsed = CoreAudioChannelLayout::parse (c.bytes.data(), c.bytes.size(), c.channels);
        // Copied into a vector so that gtest can compare and print it; a refusal shows as an empty
        // list.
        const std::vector<Type> types (parsed.begin(), parsed.end());
        EXPECT_EQ (types, c.expected) << c.name;
    }
}
