#include "timing/PresentationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Queue = PresentationQueue<2>;

float first (Queue& queue, double now)
{
    Queue::Values v {};
    return queue.readLatestDue (now, v) >= 0 ? v[0] : -1.0f;
}

TEST (PresentationQueue, GivesTheNewestResultThatIsDue)
{
    Queue queue;
    queue.reset (16);
    Queue::Values v {};
    EXPECT_EQ (queue.readLatestDue (1.0e9, v), -1); // nothing pushed

    for (int i = 0; i < 5; ++i)
        queue.push (100.0 + 10.0 * i, { (float) i, 0.0f }); // due at 100, 110, ... 140

    EXPECT_EQ (first (queue, 99.0), -1.0f);
    EXPECT_EQ (first (queue, 100.0), 0.0f);
    EXPECT_EQ (first (queue, 125.0), 2.0f);
    EXPECT_EQ (first (queue, 1000.0), 4.0f);
    EXPECT_EQ (queue.readLatestDue (1000.0, v), 4); // numbered in push order
    EXPECT_EQ (queue.readNewest (v), 4);
}

TEST (PresentationQueue, ResultsQueuedBeforeARestartAreSkippedOnceNewerOnesAreDue)
{
    Queue queue;
    queue.reset (128);

    // Playing: results queued up to 400 ms ahead of now (t = 1000).
    for (int i = 0; i < 40; ++i)
        queue.push (990.0 + 10.0 * i, { 1.0f, 0.0f });
    EXPECT_EQ (first (queue, 1000.0), 1.0f);

    // Stop at t = 1001: the output dropped them; silence follows, heard from t = 1005.
    for (int i = 0; i < 40; ++i)
        queue.push (1005.0 + 10.0 * i, { 0.0f, 0.0f });

    // Until the first new result is due, the last one heard stays...
    EXPECT_EQ (first (queue, 1002.0), 1.0f);
    // ...then only new ones show, though older dropped ones come due later too.
    for (double now : { 1005.0, 1100.0, 1385.0, 1500.0 })
        EXPECT_EQ (first (queue, now), 0.0f) << now;
}

// That pushing allocates nothing is shown by the hub's real-time test, which pushes
// to every display's queue.
TEST (PresentationQueue, AWriterFarAheadOverwritesWithoutWaiting)
{
    Queue queue;
    queue.reset (8);

    for (int i = 0; i < 100; ++i)
        queue.push ((double) i, { (float) i, 0.0f });

    EXPECT_EQ (first (queue, 1000.0), 99.0f);
    EXPECT_EQ (first (queue, 95.0), 95.0f);
    // Results 0..91 were overwritten: asking for them finds nothing rather than a newer one.
    EXPECT_EQ (first (queue, 50.0), -1.0f);
}

TEST (PresentationQueue, NothingIsQueuedBeforeAReset)
{
    Queue queue;
    queue.push (0.0, { 1.0f, 1.0f });
    Queue::Values v {};
    EXPECT_EQ (queue.readNewest (v), -1);
}

TEST (PresentationQueueConcurrency, ReadsAreNeverTornWhileTheWriterLaps)
{
    Queue queue;
    queue.reset (4); // small, so the writer laps the reader all the time

    std::atomic<bool> running { true };
    std::thread writer ([&]
                        {
        for (int i = 0; running.load (std::memory_order_relaxed); ++i)
            queue.push ((double) i, { (float) i, (float) -i }); });

    int reads = 0;
    const auto end = juce::Time::getMillisecondCounter() + 500;

    while (juce::Time::getMillisecondCounter() < end)
    {
        Queue::Values v {};
        const auto index = queue.readLatestDue (1.0e12, v);
        if (index < 0)
            continue;

        ++reads;
        ASSERT_EQ (v[0], -v[1]); // both values from one push
        if (index < (1 << 24)) // floats hold the push's number exactly up to there
        {
            ASSERT_EQ ((int64_t) v[0], index); // and from the push it says
        }
    }

    running = false;
    writer.join();
    EXPECT_GT (reads, 0);
}
} // namespace
