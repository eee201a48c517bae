// What a render again writes over, worked out alone: the frames the server holds beyond
// the margin, capped by the blocks whose stamps are kept and by one queue's worth, in
// whole blocks counted back from the end of the last one written.
#include "audio/QueueRewritePlan.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* what;
    int queuedFrames, marginFrames, keptBlocks, blockSize, maxBlocks, nextStamp, stampCapacity;
    QueueRewritePlan expected;
};
} // namespace

TEST (QueueRewritePlan, CountsBackFromTheLastBlockWrittenInWholeBlocks)
{
    // 400 ms queued at 44.1 kHz (17,640 frames), a 5-ms margin (221 frames), 512-frame
    // blocks, a queue of 35 blocks, a ring of 39 stamps.
    const Case cases[] = {
        { "all the server holds past the margin; the first block partly kept", 17640, 221, 39, 512, 35, 10, 39,
          { 17419, 35, 501, 14, -280 } },
        { "only the blocks whose stamps are kept", 17640, 221, 3, 512, 35, 10, 39, { 1536, 3, 0, 7, 16104 } },
        { "at most a queue's worth", 30000, 221, 39, 512, 35, 38, 39, { 17920, 35, 0, 3, 12080 } },
        { "a whole number of blocks leaves nothing of the first", 2269, 221, 39, 512, 35, 4, 39, { 2048, 4, 0, 0, 221 } },
        { "the ring's slots wrap below zero", 5000, 0, 39, 512, 35, 2, 39, { 5000, 10, 120, 31, -120 } },
        { "nothing beyond the margin", 200, 221, 39, 512, 35, 10, 39, {} },
        { "no stamps kept yet", 17640, 221, 0, 512, 35, 0, 39, {} },
    };

    for (const auto& c : cases)
    {
        const auto plan = QueueRewritePlan::make (c.queuedFrames, c.marginFrames, c.keptBlocks, c.blockSize, c.maxBlocks,
                                                  c.nextStamp, c.stampCapacity);
        EXPECT_EQ (plan.isEmpty(), c.expected.frames <= 0) << c.what;
        if (plan.isEmpty())
            continue;

        EXPECT_EQ (plan.frames, c.expected.frames) << c.what;
        EXPECT_EQ (plan.blocks, c.expected.blocks) << c.what;
        EXPECT_EQ (plan.skipped, c.expected.skipped) << c.what;
        EXPECT_EQ (plan.firstStamp, c.expected.firstStamp) << c.what;
        EXPECT_EQ (plan.firstFrame, c.expected.firstFrame) << c.what;
        // What is written ends where the server's queue ends.
        EXPECT_EQ (plan.firstFrame + plan.skipped + plan.frames, c.queuedFrames) << c.what;
    }
}
