#pragma once

#include "QueuedOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

/** The queued output of any device but the sound server's: a change runs under the device
    manager's audio lock, between two blocks, and is heard once the device has played what
    it holds; there is nothing to render again and nothing to pause.

    Message thread only.
*/
class PlainQueuedOutput : public QueuedOutput
{
public:
    explicit PlainQueuedOutput (juce::AudioDeviceManager& manager)
        : deviceManager (manager)
    {
    }

    void replaceQueuedSound (const std::function<void()>& change) override;
    void renderQueuedSoundAgain (const std::function<void()>& change) override;
    void pauseOnceDrained() override {}
    void setReplayableSource (ReplayableSource*) override {}

private:
    juce::AudioDeviceManager& deviceManager;

    JUCE_DECLARE_NON_COPYABLE (PlainQueuedOutput)
};
