#pragma once

#include "PlainQueuedOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

/** The queued output of whatever device the manager has open: the sound server's device
    where it is the current one, PlainQueuedOutput otherwise. The choice is made again
    when the device changes (another device, or one made or deleted since), by the live
    devices the sound server's type knows, not by asking the device what it is.

    Message thread only.
*/
class OutputQueue : public QueuedOutput
{
public:
    explicit OutputQueue (juce::AudioDeviceManager& manager)
        : deviceManager (manager),
          plain (manager)
    {
    }

    /** Called before each replace or render again, so that the displays can show the
        new sound as it is heard. */
    std::function<void()> onNewSound;

    void replaceQueuedSound (const std::function<void()>& change) override;
    void renderQueuedSoundAgain (const std::function<void()>& change) override;
    void pauseOnceDrained() override;
    void setReplayableSource (ReplayableSource* source) override;

private:
    QueuedOutput& current();

    juce::AudioDeviceManager& deviceManager;
    PlainQueuedOutput plain;
    // The device the choice was made for, and the sound server's devices as they were then.
    juce::AudioIODevice* chosenFor = nullptr;
    int chosenAtGeneration = -1;
    QueuedOutput* chosen = nullptr;

    JUCE_DECLARE_NON_COPYABLE (OutputQueue)
};
