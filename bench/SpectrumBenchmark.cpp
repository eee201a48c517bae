// computeSpectrum per frame, next to the order-10 FFT alone in the same run, and with
// every option on next to the default frame.
#include "displays/SpectrumComponent.h"

#include <benchmark/benchmark.h>

namespace
{
void fftAlone (benchmark::State& state)
{
    juce::dsp::FFT fft (10);
    std::array<float, 2048> buffer {};
    juce::Random random (2);

    for (auto _ : state)
    {
        state.PauseTiming();
        for (size_t i = 0; i < 1024; ++i)
            buffer[i] = random.nextFloat();
        state.ResumeTiming();
        fft.performFrequencyOnlyForwardTransform (buffer.data(), false);
        benchmark::DoNotOptimize (buffer.data());
    }
}

void frames (benchmark::State& state, const SpectrumComponent::Options& options)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Random random (2);

    {
        SpectrumComponent spectrum;
        spectrum.fillBinIndex (48000.0);
        spectrum.setOptions (options);

        for (auto _ : state)
        {
            state.PauseTiming();
            for (size_t i = 0; i < 1024; ++i)
                spectrum.fftBuffer[i] = random.nextFloat();
            state.ResumeTiming();
            spectrum.computeSpectrum (40.0);
            benchmark::DoNotOptimize (spectrum.spectrumLevels.data());
        }
    }
}

void computeSpectrumFrame (benchmark::State& state)
{
    frames (state, {});
}

// The logarithmic axis, peak hold and long averaging at once: what asking costs.
void computeSpectrumFrameAllOptions (benchmark::State& state)
{
    using Options = SpectrumComponent::Options;
    frames (state, { Options::Axis::logarithmic, true, Options::Averaging::longTerm });
}
} // namespace

BENCHMARK (fftAlone);
BENCHMARK (computeSpectrumFrame);
BENCHMARK (computeSpectrumFrameAllOptions);
