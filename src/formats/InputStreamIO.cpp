/*
 * Fits C-style 64-bit requests to a JUCE stream, which itself holds the position.
 */
#include "InputStreamIO.h"

#include <climits>
#include <cstdio>

juce::int64 InputStreamIO::read (juce::InputStream& in, void* buffer, juce::uint64 bytes)
{
    // JUCE takes an int count, so larger requests come back short; a negative result becomes 0.
    const auto got = in.read (buffer, (int) juce::jmin (bytes, (juce::uint64) INT_MAX));
    return juce::jmax (0, got);
}

juce::int64 InputStreamIO::seek (juce::InputStream& in, juce::int64 offset, int whence)
{
    juce::int64 target = offset;

    if (whence == SEEK_CUR)
    {
        target += in.getPosition();
    }
    else if (whence == SEEK_END)
    {
        const auto total = in.getTotalLength();
        // Without a known length there is no end to count from.
        if (total < 0)
            return -1;
        target += total;
    }

    if (target < 0 || ! in.setPosition (target))
        return -1;

    return in.getPosition();
}
