/*
 * Passes the player's requests, with the device manager, to the sound server device's static
 * functions; the two that change the sound call onNewSound first, on the message thread, before
 * the change is handed over.
 */
#include "OutputQueue.h"

#include "PulseAudioIODevice.h"

void OutputQueue::replaceWith (const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (onNewSound)
        onNewSound();

    PulseAudioIODevice::dropQueuedSoundWith (deviceManager, change);
}

void OutputQueue::renderAgainWith (const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (onNewSound)
        onNewSound();

    PulseAudioIODevice::renderQueuedSoundAgainWith (deviceManager, change);
}

void OutputQueue::pauseOnceDrained()
{
    PulseAudioIODevice::pauseOnceIdle (deviceManager);
}

void OutputQueue::setReplayableSource (ReplayableSource* source)
{
    PulseAudioIODevice::setReplayableSource (deviceManager, source);
}
