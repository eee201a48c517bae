#pragma once

#include "timing/BlockPresentation.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

/** The source player, telling its source when the block it is pulling will be heard.

    The device says so through the callback context's host time (the PulseAudio output
    passes each block's presentation time there); a device that does not is taken at
    its reported output latency from the moment of the callback.
*/
class TimedAudioSourcePlayer : public juce::AudioSourcePlayer,
                               public BlockPresentation
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int totalNumInputChannels,
                                           float* const* outputChannelData, int totalNumOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    double getBlockPresentationMs() const noexcept override { return blockPresentationMs; }

private:
    std::atomic<juce::AudioIODevice*> device { nullptr };
    double blockPresentationMs = 0.0; // audio thread
};
