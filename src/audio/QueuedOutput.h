#pragma once

#include "timing/ReplayableSource.h"

#include <functional>

/** What the player asks of the sound an output holds queued ahead of what is heard, one
    name for each thing it asks, whatever the device: replace it (Play, Stop, a seek),
    render it again with a change (a slider), or let it drain and pause. The sound
    server's device does each at once (PulseAudioIODevice); any other device is served by
    PlainQueuedOutput, where a change runs between two blocks and is heard after what the
    device holds.

    Message thread only.
*/
class QueuedOutput
{
public:
    virtual ~QueuedOutput() = default;

    /** Runs `change` between two blocks; what is queued goes, and the sound that follows
        the change takes its place at once. */
    virtual void replaceQueuedSound (const std::function<void()>& change) = 0;

    /** Runs `change` between two blocks; what is queued is rendered again with it from the
        replayable source, and written over itself: heard at once, sample for sample. */
    virtual void renderQueuedSoundAgain (const std::function<void()>& change) = 0;

    /** Nothing plays until the next replace: once what is queued is heard, the output
        pauses. */
    virtual void pauseOnceDrained() = 0;

    /** What renderQueuedSoundAgain renders again; nullptr before it goes. */
    virtual void setReplayableSource (ReplayableSource* source) = 0;
};
