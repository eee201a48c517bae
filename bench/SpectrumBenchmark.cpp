// computeSpectrum per frame, next to the order-10 FFT alone in the same run, with
// every option on next to the default frame, and at each resolution; drawing a frame of the bars where noise has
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
            for (size_t i = 0; i < (size_t) spectrum.transformSize(); ++i)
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

// A frame of each resolution (a transform of the newest samples every 40 ms tick), in
// dBFS on the logarithmic axis: what a second of it costs is 25 of these.
void computeSpectrumFrameAtPoints (benchmark::State& state)
{
    using Options = SpectrumComponent::Options;
    Options options;
    options.axis = Options::Axis::logarithmic;
    options.level = Options::Level::dbfs;
    options.points = (int) state.range (0);
    frames (state, options);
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
BENCHMARK (computeSpectrumFrameAtPoints)->Arg (1024)->Arg (4096)->Arg (16384)->Arg (32768);
BENCHMARK (spectrumBarsFrameOfNoise);
BENCHMARK (spectrumBarsWholeRedraw);
