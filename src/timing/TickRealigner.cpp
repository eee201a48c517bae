#include "TickRealigner.h"

void TickRealigner::arm (const PresentationQueue<1>& readings, std::vector<juce::Timer*> displays)
{
    JUCE_ASSERT_MESSAGE_THREAD

    watched = &readings;
    toRealign = std::move (displays);
    firstNew = readings.getNumPushed();
    giveUpAtMs = juce::Time::getMillisecondCounterHiRes() + giveUpAfterMs;
    startTimer (pollMs);
}

void TickRealigner::disarm()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopTimer();
    watched = nullptr;
    toRealign.clear();
}

void TickRealigner::restartTogether (const std::vector<juce::Timer*>& timers)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto* timer : timers)
        if (timer->isTimerRunning())
            timer->startTimer (timer->getTimerInterval());
}

void TickRealigner::timerCallback()
{
    PresentationQueue<1>::Values reading;

    // Readings of the dropped sound are stamped later than the new sound's, so the
    // newest one due is the new sound's as soon as any of it is.
    const bool newSoundDue = watched->readLatestDue (momentShownAtThisTickMs(), reading) >= firstNew;

    if (! newSoundDue && juce::Time::getMillisecondCounterHiRes() < giveUpAtMs)
        return;

    if (newSoundDue)
    {
        // All restarted first, then ticked: their next deadlines lie together.
        restartTogether (toRealign);
        for (auto* display : toRealign)
            if (display->isTimerRunning())
                display->timerCallback();
    }

    disarm();
}
