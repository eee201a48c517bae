#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** An ID3v2 tag in front of MPEG audio or FLAC: how many bytes to skip. */
class Id3v2Tag
{
public:
    static constexpr int headerSize = 10;

    /** Given the first headerSize bytes of a stream, the whole tag's size (header,
        body and, where its flag says so, footer) if they are an ID3v2 header: "ID3",
        a version and revision below 0xff, and a size of four 7-bit bytes. */
    static std::optional<juce::int64> sizeOf (const juce::uint8* header);
};
