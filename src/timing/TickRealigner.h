#pragma once

#include "PresentationQueue.h"

#include <juce_events/juce_events.h>

#include <vector>

/** Shows the first sound after a Play, a seek or a Stop as it is heard.

    The displays tick every 40 ms, each at its own phase, and each tick shows what is
    heard half a tick on. The readings of new sound only exist once the output has
    rendered it, a few ms before it is heard, so the next tick came up to a whole tick
    after the sound. Armed when the output drops its queued sound, this polls (every
    couple of ms, for a moment) until the first reading pushed since is due at a tick,
    then ticks every display at once and restarts its timer from there: the displays
    go on ticking together, centred on the new sound.

    Message thread only.
*/
class TickRealigner : private juce::Timer
{
public:
    TickRealigner() = default;

    /** Watches `readings` for the first one pushed from now on; when it is due, ticks
        the running timers among `displays` and restarts them. The displays and the
        queue must outlive the wait, or `disarm` must come first. */
    void arm (const PresentationQueue<1>& readings, std::vector<juce::Timer*> displays);

    void disarm();

    /** Restarts the running timers among `timers` at once, each at its own interval, so
        that they share each wake-up of the message thread from now on instead of waking it
        each at its own phase. */
    static void restartTogether (const std::vector<juce::Timer*>& timers);

    bool isArmed() const noexcept { return watched != nullptr; }

    static constexpr int pollMs = 2;
    // After this, the output is not saying when the new sound is heard: the displays
    // keep their own ticks.
    static constexpr double giveUpAfterMs = 500.0;

private:
    void timerCallback() override;

    const PresentationQueue<1>* watched = nullptr;
    std::vector<juce::Timer*> toRealign;
    int64_t firstNew = 0;
    double giveUpAtMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (TickRealigner)
};
