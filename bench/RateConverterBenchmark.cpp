// Converting a second of stereo audio from 44.1 to 48 kHz, as the read-ahead thread does
// while a CD-rate file plays on a 48 kHz device; scripts/bench sets it against the hub's
// work on the same second.
#include "audio/RateConvertingSource.h"

#include <benchmark/benchmark.h>

namespace
{
void convertSecondCdTo48k (benchmark::State& state)
{
    juce::Random random (1);
    juce::AudioBuffer<float> signal (2, 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MemoryAudioSource memory (signal, false, true);
    RateConvertingSource converter (memory, 44100.0, 48000.0);
    converter.prepareToPlay (512, 48000.0);

    // The read-ahead's own chunk size.
    juce::AudioBuffer<float> chunk (2, 2048);
    const juce::AudioSourceChannelInfo info (chunk);

    for (auto _ : state)
    {
        for (int done = 0; done < 48000; done += chunk.getNumSamples())
            converter.getNextAudioBlock (info);
        benchmark::DoNotOptimize (chunk.getReadPointer (0));
    }
}
} // namespace

BENCHMARK (convertSecondCdTo48k);
