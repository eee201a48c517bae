/*
 * Forwards each request to the output behind the current audio device: the one the PulseAudio type
 * finds for it, or else the plain one. The choice is kept between calls and checked at every use.
 */
#include "OutputQueue.h"

#include "PulseAudioIODeviceType.h"

QueuedOutput& OutputQueue::current()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* device = deviceManager.getCurrentAudioDevice();
    const int generation = PulseAudioIODeviceType::getDeviceGeneration();

    // A new device can be allocated at a deleted one's address, so the pointer alone is not enough
    // to compare.
    if (device != chosenFor || generation != chosenAtGeneration || chosen == nullptr)
    {
        chosenFor = device;
        chosenAtGeneration = generation;
        auto* server = PulseAudioIODeviceType::findQueuedOutput (device);
        chosen = server != nullptr ? server : static_cast<QueuedOutput*> (&plain);
    }

    return *chosen;
}

void OutputQueue::replaceQueuedSound (const std::function<void()>& change)
{
    if (onNewSound)
        onNewSound();

    current().replaceQueuedSound (change);
}

void OutputQueue::renderQueuedSoundAgain (const std::function<void()>& change)
{
    if (onNewSound)
        onNewSound();

    current().renderQueuedSoundAgain (change);
}

void OutputQueue::pauseOnceDrained()
{
    current().pauseOnceDrained();
}

void OutputQueue::setReplayableSource (ReplayableSource* source)
{
    current().setReplayableSource (source);
}
