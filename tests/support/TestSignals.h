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

/** A sine fitted to a stretch of samples: its amplitude, and everything that is not
    the sine against it (dB). */
struct ToneFit
{
    double amplitude = 0.0;
    double residualDb = 0.0;
};

/** Least-squares fit of a sine of `frequency` (and its phase) over [first, first + count). */
ToneFit fitTone (const float* samples, int first, int count, double frequency, double sampleRate);
} // namespace lumetra::test
