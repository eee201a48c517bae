/*
 * Sizes a rewrite by its tightest limit, rounds it up to whole blocks, then locates the first
 * block's stamp and start.
 */
#include "QueueRewritePlan.h"

#include <algorithm>

QueueRewritePlan QueueRewritePlan::make (int queuedFrames, int marginFrames, int keptBlocks, int blockSize,
                                         int maxBlocks, int nextStamp, int stampCapacity) noexcept
{
    QueueRewritePlan plan;

    if (blockSize <= 0 || stampCapacity <= 0)
        return plan;

    plan.frames = std::min ({ queuedFrames - marginFrames, keptBlocks * blockSize, maxBlocks * blockSize });
    if (plan.frames <= 0)
        return plan;

    // Rounds up: 760 frames in blocks of 256 give 3 blocks, 8 frames skipped.
    plan.blocks = (plan.frames + blockSize - 1) / blockSize;
    plan.skipped = plan.blocks * blockSize - plan.frames;
    // The remainder can be negative: slot 1 less 3 blocks, capacity 10, gives -2, wrapped to 8.
    plan.firstStamp = ((nextStamp - plan.blocks) % stampCapacity + stampCapacity) % stampCapacity;
    plan.firstFrame = queuedFrames - plan.frames - plan.skipped;
    return plan;
}
