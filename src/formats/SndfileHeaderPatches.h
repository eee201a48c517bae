#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The header bytes libsndfile is shown differently from the file, each where
    libsndfile 1.2.0 (Debian 12's) misreads a file that other decoders read:

    - AIFF: a COMT chunk is renamed. libsndfile reads a comment's text without its pad
      byte and loses its place, so a file with an odd-length comment (as JUCE and
      other writers make them) fails to open. The player shows no comments.
    - WAV: a data chunk whose size is 0, as a program streaming into a pipe leaves it,
      is sized to the rest of the file; libsndfile would find no audio in it.
    - AIFF: a sample size of 1 to 7 bits is given as 8. Such samples are stored in whole
      bytes, left-aligned, so they are exactly 8-bit samples (as ffmpeg reads them);
      libsndfile refuses the file.

    When each can go: with a newer libsndfile, drop its patch and run the tests that
    show its fault (the conformance cases wavDataSizeZero and aiff4Bit; the bad-file
    case aiffWithMarkersAndComments, JUCE's writer with odd-length notes). Where they still
    pass, libsndfile reads such files itself and the patch is dead weight. */
class SndfileHeaderPatches
{
public:
    struct Patch
    {
        juce::int64 at; // offset in the stream
        char bytes[4];
    };

    /** The patches a stream's header needs, found by walking its chunks from the
        stream's position (which it moves). */
    static std::vector<Patch> find (juce::InputStream& in);

    /** Applies the patches to `got` bytes read into buffer from stream offset `from`. */
    static void apply (const std::vector<Patch>& patches, juce::int64 from, void* buffer, juce::int64 got);
};
