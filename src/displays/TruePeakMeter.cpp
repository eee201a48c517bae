#include "TruePeakMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

void TruePeakMeter::prepare (double sampleRate)
{
    factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
    maxDelay = (numTaps - 1) / factor;
    phases.assign ((size_t) factor - 1, {});

    // libebur128's design: a sinc at the oversampled rate under a Hann window, tap j in
    // phase j % factor at a delay of j / factor input samples. The first phase is the
    // input itself (its other taps fall on the sinc's zeros) and is read as the samples.
    for (int j = 0; j < numTaps; ++j)
    {
        const double m = (double) j - (double) (numTaps - 1) / 2.0;
        double c = 1.0;
        if (std::abs (m) > 0.000001)
            c = std::sin (m * juce::MathConstants<double>::pi / factor) / (m * juce::MathConstants<double>::pi / factor);
        c *= 0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * j / (numTaps - 1)));

        const int phase = j % factor;
        if (phase != 0 && std::abs (c) > 0.000001)
            phases[(size_t) phase - 1].push_back ({ j / factor, (float) c });
    }

    interpolatorGain = 1.0f;
    for (const auto& taps : phases)
    {
        float gain = 0.0f;
        for (const auto& tap : taps)
            gain += std::abs (tap.coefficient);
        interpolatorGain = std::max (interpolatorGain, gain);
    }
    // Room for the rounding of a sum in single precision: the bound must never fall short.
    interpolatorGain *= 1.0001f;

    for (auto& line : lines)
        line.assign ((size_t) (maxDelay + chunkFrames), 0.0f);
    sum.assign ((size_t) chunkFrames, 0.0f);
    reset();
}

void TruePeakMeter::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    peaks.fill (0.0f);
}

void TruePeakMeter::process (const float* interleaved, int numFrames) noexcept
{
    if (lines[0].empty())
        return;

    for (int done = 0; done < numFrames; done += chunkFrames)
        processChunk (interleaved + 2 * done, std::min (chunkFrames, numFrames - done));
}

void TruePeakMeter::processChunk (const float* interleaved, int numFrames) noexcept
{
    for (size_t channel = 0; channel < (size_t) numChannels; ++channel)
    {
        auto* line = lines[channel].data();
        auto* chunk = line + maxDelay;
        for (int i = 0; i < numFrames; ++i)
            chunk[i] = interleaved[2 * i + (int) channel];

        const auto samples = juce::FloatVectorOperations::findMinAndMax (chunk, numFrames);
        float peak = std::max (peaks[channel], std::max (-samples.getStart(), samples.getEnd()));

        // Every output of this chunk is a weighted sum of the chunk and the history.
        const auto window = juce::FloatVectorOperations::findMinAndMax (line, maxDelay + numFrames);
        const bool mayRaise = std::max (-window.getStart(), window.getEnd()) * interpolatorGain > peak;

        if (mayRaise)
            peak = std::max (peak, interpolatedPeak (chunk, numFrames));

        peaks[channel] = peak;
        // The last samples are the next chunk's history.
        std::copy (chunk + numFrames - maxDelay, chunk + numFrames, line);
    }
}

float TruePeakMeter::interpolatedPeak (const float* chunk, int numFrames) noexcept
{
    // Output phase p at input n: the sum over its taps of c * x[n - delay], over the
    // whole chunk one tap at a time (the history lies before the chunk).
    float peak = 0.0f;
    for (const auto& taps : phases)
    {
        juce::FloatVectorOperations::clear (sum.data(), numFrames);
        for (const auto& tap : taps)
            juce::FloatVectorOperations::addWithMultiply (sum.data(), chunk - tap.delay, tap.coefficient, numFrames);

        const auto range = juce::FloatVectorOperations::findMinAndMax (sum.data(), numFrames);
        peak = std::max (peak, std::max (-range.getStart(), range.getEnd()));
    }
    return peak;
}

float TruePeakMeter::getPeak() const noexcept
{
    return *std::max_element (peaks.begin(), peaks.end());
}
