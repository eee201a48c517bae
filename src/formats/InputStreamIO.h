#pragma once

#include <juce_core/juce_core.h>

/** Reading and seeking a juce::InputStream the way C decoding libraries ask for it
    (libsndfile's virtual I/O, libmpg123's replaced reader, libFLAC's stream
    callbacks): one place for the arithmetic and its guards, each library's callbacks
    only translating types and status codes. Called on whichever thread reads the
    file, one at a time, like the reader that owns the stream. */
class InputStreamIO
{
public:
    /** Reads up to `bytes` into buffer; returns how many were read, 0 at the end. */
    static juce::int64 read (juce::InputStream& in, void* buffer, juce::uint64 bytes);

    /** Moves to `offset` from the start, the current position or the end (SEEK_SET,
        SEEK_CUR, SEEK_END); returns the new position, or -1 where that position is
        before the start, cannot be set, or is relative to the end of a stream whose
        length is unknown. */
    static juce::int64 seek (juce::InputStream& in, juce::int64 offset, int whence);
};
