#pragma once

#include <juce_core/juce_core.h>

/** A reader that says when a read found the file's data ending before the length it
    declared: a read error, or a file cut shorter while it plays. Such a read still
    gives silence for what it could not read, as a damaged file's reads do; this tells
    whoever plays it where the sound really stopped.

    Read on the thread that reads the samples, after its read. */
class ReportsDataEnd
{
public:
    virtual ~ReportsDataEnd() = default;

    /** The first sample the latest read could not give although the file declares it,
        or -1 when that read gave everything it was asked for within the length. */
    juce::int64 getDataEnd() const noexcept { return dataEnd; }

protected:
    /** After a read of `wanted` samples from `start` that gave `got` of them (from the
        start), with `length` the samples the file declares. */
    void noteRead (juce::int64 start, juce::int64 wanted, juce::int64 got, juce::int64 length) noexcept
    {
        const auto declared = juce::jlimit ((juce::int64) 0, wanted, length - start);
        dataEnd = got < declared ? start + juce::jmax ((juce::int64) 0, got) : -1;
    }

    juce::int64 dataEnd = -1;
};
