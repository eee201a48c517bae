/*
 * Works out when each block will be heard, in milliseconds, before the base player renders it, so
 * that whatever the base calls during the block can read that block's time. The device pointer
 * kept between start and stop serves only to estimate the time when the host gives none.
 */
#include "TimedAudioSourcePlayer.h"

void TimedAudioSourcePlayer::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                               int totalNumInputChannels,
                                                               float* const* outputChannelData,
                                                               int totalNumOutputChannels, int numSamples,
                                                               const juce::AudioIODeviceCallbackContext& context)
{
    if (context.hostTimeNs != nullptr)
    {
        blockPresentationMs = hostTimeToMs (*context.hostTimeNs);
    }
    else
    {
        blockPresentationMs = juce::Time::getMillisecondCounterHiRes();

        // The device is null outside start and stop, and a rate of 0 would divide by zero; the
        // time is then simply now. Otherwise 480 samples of latency at 48000 Hz add 10 ms.
        if (auto* current = device.load (std::memory_order_acquire))
            if (const auto rate = current->getCurrentSampleRate(); rate > 0.0)
                blockPresentationMs += 1000.0 * current->getOutputLatencyInSamples() / rate;
    }

    juce::AudioSourcePlayer::audioDeviceIOCallbackWithContext (inputChannelData, totalNumInputChannels,
                                                               outputChannelData, totalNumOutputChannels,
                                                               numSamples, context);
}

void TimedAudioSourcePlayer::audioDeviceAboutToStart (juce::AudioIODevice* newDevice)
{
    device.store (newDevice, std::memory_order_release);
    juce::AudioSourcePlayer::audioDeviceAboutToStart (newDevice);
}

void TimedAudioSourcePlayer::audioDeviceStopped()
{
    juce::AudioSourcePlayer::audioDeviceStopped();
    // Cleared only after the base has handled the stop.
    device.store (nullptr, std::memory_order_release);
}
