#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lumetra::test
{
/** numChannels channels of a sine; channel c is delayed by a quarter period per channel
    so that channels differ but stay correlated. */
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude,
                                   double phaseStepPerChannel = 0.0);

/** Uniform noise in [-amplitude, amplitude] from a fixed seed. */
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, juce::int64 seed);
} // namespace lumetra::test
