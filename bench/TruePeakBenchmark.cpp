// The true peak of a second of 48 kHz stereo noise (the worst case: no chunk can be
// skipped), ours against libebur128's own oversampler; and, given a recording in
// LUMETRA_BENCH_MUSIC, both peaks of it, which must agree within 0.01 dB.
#include "displays/TruePeakMeter.h"

#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

// Returns left and right samples in turn, so frame 3 sits at indices 6 and 7. The fixed seed gives
// both meters the same samples in every run.
std::vector<float> interleavedNoise (int frames)
{
    juce::Random random (1);
    std::vector<float> v ((size_t) frames * 2);
    for (auto& x : v)
        x = random.nextFloat() * 2.0f - 1.0f;
    return v;
}

// The reset sits inside the timed loop, so its cost is counted with each second measured.
void truePeakOfOneSecond (benchmark::State& state)
{
    const auto second = interleavedNoise ((int) sampleRate);
    TruePeakMeter meter;
    meter.prepare (sampleRate);

    for (auto _ : state)
    {
        meter.reset();
        // 48,000 frames are 93 blocks of 512 and one of 384, which std::min cuts to length so that
        // nothing is read past the end. The offset is doubled because each frame holds two floats.
        for (int at = 0; at < (int) sampleRate; at += 512)
            meter.process (second.data() + 2 * at, std::min (512, (int) sampleRate - at));
        benchmark::DoNotOptimize (meter.getPeak());
    }
}

void libebur128TruePeakOfOneSecond (benchmark::State& state)
{
    const auto second = interleavedNoise ((int) sampleRate);
    auto* meter = ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);

    for (auto _ : state)
    {
        for (int at = 0; at < (int) sampleRate; at += 512)
            ebur128_add_frames_float (meter, second.data() + 2 * at, (size_t) std::min (512, (int) sampleRate - at));
        // libebur128 finds the peaks of both channels while frames are added. This call only reads
        // a result, so asking for channel 0 alone leaves no work out of the timing.
        double peak = 0.0;
        ebur128_true_peak (meter, 0, &peak);
        benchmark::DoNotOptimize (peak);
    }

    ebur128_destroy (&meter);
}

// Not a timing: the two peaks of a real recording, as counters.
void truePeakOfMusicBothWays (benchmark::State& state)
{
    const auto* path = std::getenv ("LUMETRA_BENCH_MUSIC");
    // Skipping has to return before the benchmark loop; the run is then reported with this message
    // instead of a result.
    if (path == nullptr)
    {
        state.SkipWithError ("LUMETRA_BENCH_MUSIC names no recording");
        return;
    }

    juce::WavAudioFormat wav;
    // Passing true hands the stream over: the reader owns it, or the format deletes it if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File (path)), true));
    // Files with more than two channels pass this test, and the read below takes their first two.
    if (reader == nullptr || reader->numChannels < 2)
    {
        state.SkipWithError ("not a stereo WAV file");
        return;
    }

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    std::vector<float> frames ((size_t) audio.getNumSamples() * 2);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            frames[(size_t) (2 * i + c)] = audio.getSample (c, i);

    double ours = 0.0, theirs = 0.0;
    for (auto _ : state)
    {
        TruePeakMeter meter;
        meter.prepare (reader->sampleRate);
        auto* reference = ebur128_init (2, (unsigned long) reader->sampleRate, EBUR128_MODE_TRUE_PEAK);
        for (int at = 0; at < audio.getNumSamples(); at += 512)
        {
            const int n = std::min (512, audio.getNumSamples() - at);
            meter.process (frames.data() + 2 * at, n);
            ebur128_add_frames_float (reference, frames.data() + 2 * at, (size_t) n);
        }
        // getPeak gives one figure for the whole signal, so the larger of libebur128's two channel
        // peaks is what compares with it.
        theirs = 0.0;
        for (unsigned int c = 0; c < 2; ++c)
        {
            double peak = 0.0;
            ebur128_true_peak (reference, c, &peak);
            theirs = std::max (theirs, peak);
        }
        ours = meter.getPeak();
        ebur128_destroy (&reference);
    }

    // Linear peaks become decibels relative to full scale: 1.0 gives 0 dB, 0.5 about -6.02 dB, and
    // a silent recording minus infinity.
    state.counters["oursDbtp"] = 20.0 * std::log10 (ours);
    state.counters["libebur128Dbtp"] = 20.0 * std::log10 (theirs);
}
} // namespace

BENCHMARK (truePeakOfOneSecond);
BENCHMARK (libebur128TruePeakOfOneSecond);
// One pass is enough, as the counters matter here and not the time.
BENCHMARK (truePeakOfMusicBothWays)->Iterations (1);
