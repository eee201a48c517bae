#pragma once

#include "timing/ReplayableSource.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

/** What the player asks of the sound the output holds queued ahead of what is heard,
    whatever the device: replace it (Play, Stop, a seek), render it again with a change
    (a slider), or let it drain and pause. On the sound server's device each is heard at
    once; on another device (or none) the change runs under the audio lock and is heard
    after whatever that device holds.

    Message thread only.
*/
class OutputQueue
{
public:
    explicit OutputQueue (juce::AudioDeviceManager& manager)
        : deviceManager (manager)
    {
    }

    /** Called before each replace or render again, so that the displays can show the
        new sound as it is heard. */
    std::function<void()> onNewSound;

    /** Runs `change` between two blocks; what is queued goes, and the sound that follows
        the change takes its place at once. */
    void replaceWith (const std::function<void()>& change);

    /** Runs `change` between two blocks; what is queued is rendered again with it. */
    void renderAgainWith (const std::function<void()>& change);

    /** Nothing plays until the next replace: once what is queued is heard, the output
        pauses. */
    void pauseOnceDrained();

    /** What is rendered again; nullptr before it goes. */
    void setReplayableSource (ReplayableSource* source);

private:
    juce::AudioDeviceManager& deviceManager;

    JUCE_DECLARE_NON_COPYABLE (OutputQueue)
};
