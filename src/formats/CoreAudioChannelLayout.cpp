/*
 * Reads a Core Audio channel layout chunk and gives the JUCE channel types in the order the layout
 * lists them. The chunk's tag picks one of three sources of labels: descriptions stored in the
 * chunk, a bitmap, or the table of named layouts. Whichever it is, the labels then go through
 * typeOfLabel and the same final checks. An empty array is the one answer for a layout that can't
 * be used, so a caller never gets part of one.
 */
#include "CoreAudioChannelLayout.h"

#include <initializer_list>

namespace
{
using Type = juce::AudioChannelSet::ChannelType;

// Core Audio's channel labels (AudioChannelLabel) and the JUCE type of each.
enum Label : juce::uint32
{
    // The enumerators convert to juce::uint32 by themselves, so they fit the lists below and
    // compare directly with labels read from a chunk.
    L = 1,
    R = 2,
    C = 3,
    LFE = 4,
    Ls = 5,
    Rs = 6,
    Lc = 7,
    Rc = 8,
    Cs = 9,
    Lsd = 10,
    Rsd = 11,
    Ts = 12,
    Vhl = 13,
    Vhc = 14,
    Vhr = 15,
    Tbl = 16,
    Tbc = 17,
    Tbr = 18,
    Rls = 33,
    Rrs = 34,
    Lw = 35,
    Rw = 36,
    LFE2 = 37,
    Mono = 42
};

// Labels without a type here come back as unknown, which makes parse drop the whole layout rather
// than guess at a channel.
Type typeOfLabel (juce::uint32 label)
{
    switch (label)
    {
        case L:
            return Type::left;
        case R:
            return Type::right;
        // Both labels give centre, so a layout that names C and Mono together fails the duplicate
        // check in parse.
        case C:
        case Mono:
            return Type::centre;
        case LFE:
            return Type::LFE;
        case Ls:
            return Type::leftSurround;
        case Rs:
            return Type::rightSurround;
        case Lc:
            return Type::leftCentre;
        case Rc:
            return Type::rightCentre;
        case Cs:
            return Type::centreSurround;
        case Lsd:
            return Type::leftSurroundSide;
        case Rsd:
            return Type::rightSurroundSide;
        case Ts:
            return Type::topMiddle;
        case Vhl:
            return Type::topFrontLeft;
        case Vhc:
            return Type::topFrontCentre;
        case Vhr:
            return Type::topFrontRight;
        case Tbl:
            return Type::topRearLeft;
        case Tbc:
            return Type::topRearCentre;
        case Tbr:
            return Type::topRearRight;
        case Rls:
            return Type::leftSurroundRear;
        case Rrs:
            return Type::rightSurroundRear;
        case Lw:
            return Type::wideLeft;
        case Rw:
            return Type::wideRight;
        case LFE2:
            return Type::LFE2;
        default:
            return Type::unknown;
    }
}

// Bits of the channel bitmap (those of a WAV channel mask), lowest first.
constexpr juce::uint32 labelOfBit[] = { L, R, C, LFE, Ls, Rs, Lc, Rc, Cs, Lsd, Rsd, Ts, Vhl, Vhc, Vhr, Tbl, Tbc, Tbr };

struct NamedLayout
{
    // For example, MPEG 5.1 A is (121 << 16) | 6 = 7929862. The low half must match the length of
    // labels, or parse's final count check can't succeed for a file with that many channels.
    juce::uint32 tag; // (number << 16) | channel count
    // The order matters: MPEG 5.1 A and B name the same six channels but place them differently.
    std::initializer_list<juce::uint32> labels;
};

// The named layouts of several channels in common use (Core Audio's
// kAudioChannelLayoutTag_*), the ones writers of AIFF-C choose first.
const NamedLayout namedLayouts[] = {
    { (100u << 16) | 1, { Mono } },
    { (101u << 16) | 2, { L, R } },
    { (108u << 16) | 4, { L, R, Ls, Rs } }, // Quadraphonic
    { (109u << 16) | 5, { L, R, Ls, Rs, C } }, // Pentagonal
    { (110u << 16) | 6, { L, R, Ls, Rs, C, Cs } }, // Hexagonal
    { (111u << 16) | 8, { L, R, Ls, Rs, C, Cs, Lw, Rw } }, // Octagonal (as Core Audio defines it)
    { (113u << 16) | 3, { L, R, C } }, // MPEG 3.0 A
    { (114u << 16) | 3, { C, L, R } }, // MPEG 3.0 B
    { (115u << 16) | 4, { L, R, C, Cs } }, // MPEG 4.0 A
    { (116u << 16) | 4, { C, L, R, Cs } }, // MPEG 4.0 B
    { (117u << 16) | 5, { L, R, C, Ls, Rs } }, // MPEG 5.0 A
    { (118u << 16) | 5, { L, R, Ls, Rs, C } }, // MPEG 5.0 B
    { (119u << 16) | 5, { L, C, R, Ls, Rs } }, // MPEG 5.0 C
    { (120u << 16) | 5, { C, L, R, Ls, Rs } }, // MPEG 5.0 D
    { (121u << 16) | 6, { L, R, C, LFE, Ls, Rs } }, // MPEG 5.1 A
    { (122u << 16) | 6, { L, R, Ls, Rs, C, LFE } }, // MPEG 5.1 B
    { (123u << 16) | 6, { L, C, R, Ls, Rs, LFE } }, // MPEG 5.1 C
    { (124u << 16) | 6, { C, L, R, Ls, Rs, LFE } }, // MPEG 5.1 D
    { (125u << 16) | 7, { L, R, C, LFE, Ls, Rs, Cs } }, // MPEG 6.1 A
    { (126u << 16) | 8, { L, R, C, LFE, Ls, Rs, Lc, Rc } }, // MPEG 7.1 A
    { (127u << 16) | 8, { C, Lc, Rc, L, R, Ls, Rs, LFE } }, // MPEG 7.1 B
    { (128u << 16) | 8, { L, R, C, LFE, Ls, Rs, Rls, Rrs } }, // MPEG 7.1 C
};

// These two tags say where the labels are found. Neither can clash with the table, whose numbers
// start at 100.
constexpr juce::uint32 useChannelDescriptions = 0;
constexpr juce::uint32 useChannelBitmap = 1u << 16;
// The header is three big-endian 32-bit fields: tag at byte 0, bitmap at 4, number of descriptions
// at 8. The descriptions follow it, 20 bytes each.
constexpr size_t headerSize = 12, descriptionSize = 20;
} // namespace

juce::Array<juce::AudioChannelSet::ChannelType> CoreAudioChannelLayout::parse (const void* chunkData, size_t size, int channels)
{
    // From here on the three header fields can be read without another size check.
    if (chunkData == nullptr || size < headerSize || channels <= 0)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (chunkData);
    const auto tag = juce::ByteOrder::bigEndianInt (bytes);
    juce::Array<juce::uint32> labels;

    if (tag == useChannelDescriptions)
    {
        const auto count = juce::ByteOrder::bigEndianInt (bytes + 8);
        // The count comes from the file, so it has to equal channels and fit the chunk before the
        // loop reads by it. Six channels need 12 + 6 * 20 = 132 bytes; a longer chunk is accepted.
        if (count != (juce::uint32) channels || size < headerSize + count * descriptionSize)
            return {};
        // Only the first four bytes of each description, its label, are used.
        for (juce::uint32 i = 0; i < count; ++i)
            labels.add (juce::ByteOrder::bigEndianInt (bytes + headerSize + i * descriptionSize));
    }
    else if (tag == useChannelBitmap)
    {
        const auto bitmap = juce::ByteOrder::bigEndianInt (bytes + 4);
        // The table covers bits 0 to 17. A higher bit would stand for a channel without a label,
        // so the bitmap is refused as a whole.
        if ((bitmap >> std::size (labelOfBit)) != 0)
            return {};
        // Going from the lowest bit up sets the channel order: 0x3F gives L, R, C, LFE, Ls, Rs.
        for (size_t bit = 0; bit < std::size (labelOfBit); ++bit)
            if ((bitmap & (1u << bit)) != 0)
                labels.add (labelOfBit[bit]);
    }
    else
    {
        // A tag that isn't in the table leaves labels empty, and the count check at the end then
        // returns an empty array because channels is at least 1.
        for (const auto& named : namedLayouts)
            if (named.tag == tag)
                labels.addArray (named.labels);
    }

    // A layout counts only when it names every channel, each once.
    juce::Array<Type> types;
    for (auto label : labels)
    {
        const auto type = typeOfLabel (label);
        // Duplicates are looked for among types, not labels, so two different labels with the same
        // type are caught too.
        if (type == Type::unknown || types.contains (type))
            return {};
        types.add (type);
    }

    // A bitmap of 0x3 names two channels, so for a file with six the result is empty.
    return types.size() == channels ? types : juce::Array<Type> {};
}
