#pragma once

#include "dsp/DSPAudioBlocks.h"

#include <memory>

namespace lumetra::test
{
/** A prepared hub playing a given signal through a running transport, pulled
    block by block as the device callback would. */
class HubRig
{
public:
    HubRig (const juce::AudioBuffer<float>& signal, double sampleRate, int blockSize = 512);
    ~HubRig();

    /** Pulls numSamples through the hub in device-sized blocks and returns what came out. */
    juce::AudioBuffer<float> pull (int numSamples);

    /** Pulls one block of the given channel count into block. */
    void pullBlock (juce::AudioBuffer<float>& block);

    DSPAudioBlocks& hub() { return *dsp; }
    juce::AudioTransportSource& transport() { return transportSource; }

    const int blockSize;
    const int numChannels;

private:
    juce::AudioBuffer<float> signalCopy;
    juce::MemoryAudioSource memory;
    juce::AudioTransportSource transportSource;
    std::unique_ptr<DSPAudioBlocks> dsp;
};

/** A slow reference: the low-pass applied in double precision, direct form I. */
juce::AudioBuffer<float> referenceLowPass (const juce::AudioBuffer<float>& input, float cutoffHz, float sampleRate);

/** Largest absolute difference between two equally sized buffers. */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace lumetra::test
