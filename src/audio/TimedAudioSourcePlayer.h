#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

/** The source player, telling its source when the block it is pulling will be heard.

    The device says so through the callback context's host time (the PulseAudio output
    passes each block's presentation time there); a device that does not is taken at
    its reported output latency from the moment of the callback.
*/
class TimedAudioSourcePlayer : public juce::AudioSourcePlayer
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int totalNumInputChannels,
                                           float* const* outputChannelData, int totalNumOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** Audio thread, while the source is being pulled: when the block's first sample
        will be heard, in ms on juce::Time::getMillisecondCounterHiRes's clock. */
    double getBlockPresentationMs() const noexcept { return blockPresentationMs; }

    /** Host time in ns (CLOCK_MONOTONIC, as the devices give it) to that clock. */
    static double hostTimeToMs (uint64_t hostTimeNs) noexcept { return (double) hostTimeNs * 1.0e-6; }

private:
    std::atomic<juce::AudioIODevice*> device { nullptr };
    double blockPresentationMs = 0.0; // audio thread
};
