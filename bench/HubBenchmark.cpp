// The hub's cost per 512-frame stereo block at 48 kHz, next to two baselines
// measured in the same run: copying the block, and the two channel filters alone;
// and the loudness measurement of a second, next to the hub's on the same second.
#include "dsp/DSPAudioBlocks.h"
#include "dsp/LowPassCoefficients.h"

#include <limits>

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> noise (int numSamples)
{
    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

void copyBlock (benchmark::State& state)
{
    const auto source = noise (blockSize);
    juce::AudioBuffer<float> block (2, blockSize);

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, 0, blockSize);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}

void twoFiltersAlone (benchmark::State& state)
{
    auto block = noise (blockSize);
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients (new juce::dsp::IIR::Coefficients<float> (computeLowPassCoefficients (5000.0f, (float) sampleRate)));
    juce::dsp::IIR::Filter<float> left (coefficients), right (coefficients);
    left.prepare ({ sampleRate, blockSize, 1 });
    right.prepare ({ sampleRate, blockSize, 1 });

    for (auto _ : state)
    {
        juce::dsp::AudioBlock<float> audio (block);
        auto l = audio.getSingleChannelBlock (0);
        auto r = audio.getSingleChannelBlock (1);
        left.process (juce::dsp::ProcessContextReplacing<float> (l));
        right.process (juce::dsp::ProcessContextReplacing<float> (r));
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}

void hubFullBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto signal = noise (blockSize * 64);
    juce::MemoryAudioSource memory (signal, false, true);
    juce::AudioTransportSource transport;
    transport.setSource (&memory);

    {
        DSPAudioBlocks hub (&transport);
        hub.prepareToPlay (blockSize, sampleRate);
        hub.setLowPassCutoff (5000.0f);
        hub.setStereoWidth (1.5f);
        hub.setVolume (0.8f);
        transport.start();

        juce::AudioBuffer<float> block (2, blockSize);
        const juce::AudioSourceChannelInfo info (block);

        for (auto _ : state)
        {
            hub.getNextAudioBlock (info);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        transport.stop();
        hub.releaseResources();
    }

    transport.setSource (nullptr);
}
// The loudness measurement of a second of what leaves the chain: handed over block by
// block as the audio thread does, then measured as the message thread does.
void loudnessOfOneSecond (benchmark::State& state)
{
    const auto signal = noise (blockSize);
    LoudnessMeter loudness;
    loudness.prepare (sampleRate);

    for (auto _ : state)
    {
        for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
            loudness.push (signal, 0.0);
        loudness.update (std::numeric_limits<double>::infinity());
        benchmark::DoNotOptimize (loudness.getNumDropped());
    }
}
} // namespace

BENCHMARK (copyBlock);
BENCHMARK (twoFiltersAlone);
BENCHMARK (hubFullBlock);
BENCHMARK (loudnessOfOneSecond);
