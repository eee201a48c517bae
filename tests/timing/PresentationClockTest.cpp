#include "timing/PresentationClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double blockNs = block * 1.0e9 / rate;
constexpr double start = 1.0e12; // any moment of the monotonic clock

/** Feeds `blocks` blocks whose true presentation time runs on from `first` at the
    given clock speed, the server's figure off by figureError (ns, per block index);
    returns the worst distance from the truth after `settle` blocks. */
template <typename FigureError>
double worstError (PresentationClock& clock, double first, int blocks, FigureError figureError, int settle = 0,
                   double speed = 1.0)
{
    double worst = 0.0;
    for (int i = 0; i < blocks; ++i)
    {
        const double truth = first + i * blockNs * speed;
        const auto given = clock.nextBlock ((uint64_t) std::llround (truth + figureError (i)));
        if (i >= settle)
            worst = std::max (worst, std::abs ((double) given - truth));
    }
    return worst;
}
} // namespace

TEST (PresentationClock, CountsBlocksFromItsAnchorWhateverTheServerFigureWandersBy)
{
    // PipeWire's figure wandered up to 75 ms off over a few seconds, at first.
    PresentationClock clock;
    clock.prepare (rate, block);
    clock.anchor ((uint64_t) start, 0);
    const auto wander = [] (int i)
    { return 75.0e6 * std::sin (2.0 * 3.14159265 * i * blockNs / 10.0e9); };
    EXPECT_LT (worstError (clock, start, 3000, wander), 8.0e6);
}

TEST (PresentationClock, AnAnchorAfterARefillCountsTheFramesAlreadyQueued)
{
    PresentationClock clock;
    clock.prepare (rate, block);
    clock.anchor ((uint64_t) start, 16 * block);
    EXPECT_NEAR ((double) clock.nextBlock ((uint64_t) (start + 16 * blockNs)), start + 16 * blockNs, 1.0);
    EXPECT_NEAR ((double) clock.nextBlock ((uint64_t) (start + 17 * blockNs)), start + 17 * blockNs, 1.0);
}

TEST (PresentationClock, TheFirstBlockOfAStreamTakesTheServersFigure)
{
    PresentationClock clock;
    clock.prepare (rate, block);
    EXPECT_EQ (clock.nextBlock (123456789), 123456789u);
}

TEST (PresentationClock, FollowsASinkClockThatRunsApart)
{
    // A sink 100 ppm fast: after two minutes its sound is 12 ms ahead of the count.
    PresentationClock clock;
    clock.prepare (rate, block);
    clock.anchor ((uint64_t) start, 0);
    const int minutes = (int) (120.0e9 / blockNs);
    const auto exact = [] (int)
    { return 0.0; };
    EXPECT_LT (worstError (clock, start, minutes, exact, minutes / 2, 1.0 - 100.0e-6), 4.0e6);
}

TEST (PresentationClock, SoundLostToAStallIsTakenAtOnce)
{
    // 200 ms of sound lost: every later block is heard that much later.
    PresentationClock clock;
    clock.prepare (rate, block);
    clock.anchor ((uint64_t) start, 0);
    worstError (clock, start, 100, [] (int)
                { return 0.0; });
    EXPECT_LT (worstError (clock, start + 100 * blockNs + 200.0e6, 50, [] (int)
                           { return 0.0; }),
               1.0);
}
