#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Reaching a sample in a stream whose decoder cannot jump there (codecs that carry
    state from block to block, streams whose frames cannot be located): back to the
    start when the target lies behind what has been decoded, then decoding forward
    until the target is reached. The reader says what each step means for it.

    Runs on the thread that reads the file (the read-ahead thread, or the overview's),
    as part of the reader's read. The steps are small lambdas: std::function keeps
    them without allocating. */
class SeekByDecoding
{
public:
    struct Steps
    {
        std::function<bool (juce::int64 target)> isBehind; // the target lies before what is decoded (or that is unknown)
        std::function<bool()> rewind; // back to the stream's first sample; false if that failed
        std::function<bool (juce::int64 target)> hasReached; // what is decoded now starts at or holds the target
        std::function<bool (juce::int64 target)> decodeTowards; // decodes on, not past the target; false at the end or on failure
    };

    /** True once the target is reached; false if the stream ended or failed first. */
    static bool seek (juce::int64 target, const Steps& steps);
};
