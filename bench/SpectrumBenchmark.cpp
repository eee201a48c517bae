// computeSpectrum per frame, next to the order-10 FFT alone in the same run, and with
// every option on next to the default frame; drawing a frame of the bars where noise has
// moved every one of them a little, next to drawing them all afresh.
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

/** Draws the bars of `levelsOf (frame)` into an image the size of the window, frame after
    frame, each over the one before. */
template <typename Levels>
void barFrames (benchmark::State& state, Levels levelsOf)
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        SpectrumComponent spectrum;
        juce::Image image (juce::Image::RGB, 900, 500, true);
        int frame = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            spectrum.spectrumLevels = levelsOf (frame++, spectrum.spectrumLevels);
            state.ResumeTiming();
            juce::Graphics g (image);
            spectrum.drawSpectrum (g);
            benchmark::DoNotOptimize (image.getPixelData());
        }
    }
}

// Noise: a 1,024-point transform of noise gives each bar a level of its own in every
// frame, spread over a dozen dB and more about the noise's level.
void spectrumBarsFrameOfNoise (benchmark::State& state)
{
    juce::Random random (4);
    barFrames (state, [&random] (int, SpectrumComponent::Levels levels)
               {
                   for (auto& level : levels)
                       level = 50 + random.nextInt ({ -12, 13 });
                   return levels; });
}

// The same levels drawn from nothing each time: a whole redraw.
void spectrumBarsWholeRedraw (benchmark::State& state)
{
    juce::Random random (4);
    barFrames (state, [&random] (int frame, SpectrumComponent::Levels levels)
               {
                   for (auto& level : levels)
                       level = frame % 2 == 0 ? 0 : 20 + random.nextInt (60);
                   return levels; });
}
} // namespace

BENCHMARK (fftAlone);
BENCHMARK (computeSpectrumFrame);
BENCHMARK (computeSpectrumFrameAllOptions);
BENCHMARK (spectrumBarsFrameOfNoise);
BENCHMARK (spectrumBarsWholeRedraw);
