/*
 * Builds repeatable test signals and measures how much of a signal is one known sine. The
 * generators return new buffers; fitTone only reads the samples it is given, in two passes: one
 * solves for the sine, the next sums what it leaves over.
 */
#include "TestSignals.h"

#include <cmath>

namespace lumetra::test
{
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude,
                                   double phaseStepPerChannel)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate + phaseStepPerChannel * c));

    return buffer;
}

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    // One generator runs through the channels in turn, so they differ, and a new length changes
    // every channel after the first.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));

    return buffer;
}

ToneFit fitTone (const float* samples, int first, int count, double frequency, double sampleRate)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (int i = first; i < first + count; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        const auto s = std::sin (phase), c = std::cos (phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += samples[i] * s;
        xc += samples[i] * c;
    }
    // Normal equations for a*sin + b*cos. det is zero for fewer than two samples, or at 0 Hz or
    // half the sample rate, where the sine vanishes.
    const auto det = ss * cc - sc * sc;
    const auto a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;

    double residual = 0.0;
    for (int i = first; i < first + count; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        const auto r = samples[i] - (a * std::sin (phase) + b * std::cos (phase));
        residual += r * r;
    }

    ToneFit fit;
    fit.amplitude = std::hypot (a, b);
    // Mean square times count: exact over whole periods, otherwise approximate.
    const auto toneEnergy = fit.amplitude * fit.amplitude / 2.0 * count;
    // The floors keep the logarithm finite; silence gives 1e-30 / 1e-30, so 0 dB.
    fit.residualDb = 10.0 * std::log10 (juce::jmax (residual, 1.0e-30) / juce::jmax (toneEnergy, 1.0e-30));
    return fit;
}
} // namespace lumetra::test
