#pragma once

/** What a render again writes over: from what the server still holds, the blocks kept
    from the last ones written, and a margin the server may take meanwhile.

    The frames rewritten are counted back from the end of the last block written: as many
    as the server holds beyond the margin, at most the blocks whose stamps are kept and at
    most one queue's worth. They take whole blocks rendered again, the first of which is
    partly left as it was (`skipped` frames, already played or within the margin).

    Pure arithmetic, tested alone; the render thread's.
*/
struct QueueRewritePlan
{
    int frames = 0;     // written over, counted back from the end of the last block written
    int blocks = 0;     // rendered again, the last written among them
    int skipped = 0;    // frames of the first of them left as they are
    int firstStamp = 0; // the first block's slot in the ring of kept stamps
    int firstFrame = 0; // where the first block starts, in frames after the server's read position

    bool isEmpty() const noexcept { return frames <= 0; }

    /** `queuedFrames` the server holds past its read position; `marginFrames` left alone;
        `keptBlocks` stamps kept in a ring of `stampCapacity` whose next slot is `nextStamp`;
        blocks of `blockSize` frames; at most `maxBlocks` rendered again. */
    static QueueRewritePlan make (int queuedFrames, int marginFrames, int keptBlocks, int blockSize, int maxBlocks,
                                  int nextStamp, int stampCapacity) noexcept;
};
