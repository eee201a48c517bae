#include "timing/TickRealigner.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace
{
/** A display's timer that never fires by itself in a test's time: only a realignment ticks it. */
struct CountingDisplay : juce::Timer
{
    CountingDisplay() { startTimer (100000); }
    void timerCallback() override
    {
        ++ticks;
        momentShown = momentShownAtThisTickMs();
    }

    int ticks = 0;
    double momentShown = 0.0;
};

double now() { return juce::Time::getMillisecondCounterHiRes(); }

struct TickRealignerTest : ::testing::Test
{
    TickRealignerTest() { readings.reset (64); }

    PresentationQueue<1> readings;
    CountingDisplay meter, cursor, stopped;
    TickRealigner realigner;
};

TEST_F (TickRealignerTest, TicksTheRunningDisplaysOnceWhenTheFirstNewReadingComesDue)
{
    stopped.stopTimer();
    readings.push (now() - 1000.0, { 0.1f }); // the dropped sound's last reading shown: due long ago

    realigner.arm (readings, { &meter, &cursor, &stopped });
    readings.push (now() + 400.0, { 0.2f }); // rendered before the drop, behind the old queue
    lumetra::test::pump (30);
    EXPECT_EQ (meter.ticks, 0) << "nothing new is due: the old readings do not count";

    // The new sound, heard 60 ms from now: ticked as soon as a tick would show it.
    const auto heardAt = now() + 60.0;
    readings.push (heardAt, { 0.3f });
    ASSERT_TRUE (lumetra::test::pumpUntil ([&]
                                           { return meter.ticks > 0; },
                                           1000));
    EXPECT_GE (meter.momentShown, heardAt) << "not before a tick shows it";
    EXPECT_EQ (cursor.ticks, 1);
    EXPECT_EQ (stopped.ticks, 0) << "a display that does not tick stays so";
    EXPECT_FALSE (stopped.isTimerRunning());
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_EQ (meter.getTimerInterval(), 100000) << "restarted at its own interval";
    EXPECT_FALSE (realigner.isArmed());

    lumetra::test::pump (30);
    EXPECT_EQ (meter.ticks, 1) << "once";
}

TEST_F (TickRealignerTest, GivesUpWithoutTickingWhenNothingNewComesDue)
{
    realigner.arm (readings, { &meter });
    readings.push (now() + 10000.0, { 0.2f });
    ASSERT_TRUE (lumetra::test::pumpUntil ([&]
                                           { return ! realigner.isArmed(); },
                                           (int) TickRealigner::giveUpAfterMs + 1000));
    EXPECT_EQ (meter.ticks, 0);
}

TEST_F (TickRealignerTest, ADisarmedRealignerTouchesNothing)
{
    realigner.arm (readings, { &meter });
    realigner.disarm();
    readings.push (now(), { 0.2f });
    lumetra::test::pump (30);
    EXPECT_EQ (meter.ticks, 0);
}
} // namespace
