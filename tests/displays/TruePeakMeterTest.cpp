// Our true peak against libebur128's own (the oversampler it replaces), on EBU Tech 3341's
// true-peak signals and on broadband material, fed in blocks of varying size.
#include "displays/TruePeakMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Signal = std::function<float (int channel, int i, double rate)>;

double db (double gain) { return 20.0 * std::log10 (gain); }

/** The true peak both ways, in dB: libebur128's and ours, from the same interleaved
    frames given in the same uneven blocks. */
std::pair<double, double> bothPeaks (const Signal& signal, double rate, double seconds)
{
    const int total = (int) std::lround (seconds * rate);
    std::vector<float> frames ((size_t) total * 2);
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < 2; ++c)
            frames[(size_t) (2 * i + c)] = signal (c, i, rate);

    auto* reference = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    TruePeakMeter ours;
    ours.prepare (rate);

    juce::Random sizes (42);
    for (int at = 0; at < total;)
    {
        const int n = std::min (total - at, 1 + sizes.nextInt (1500));
        ebur128_add_frames_float (reference, frames.data() + 2 * at, (size_t) n);
        ours.process (frames.data() + 2 * at, n);
        at += n;
    }

    double theirs = 0.0;
    for (unsigned int c = 0; c < 2; ++c)
    {
        double value = 0.0;
        ebur128_true_peak (reference, c, &value);
        theirs = std::max (theirs, value);
    }
    ebur128_destroy (&reference);
    return { db (theirs), db (ours.getPeak()) };
}

Signal sine (double dbfs, double hz, double phaseDegrees)
{
    return [=] (int, int i, double rate)
    {
        return (float) (std::pow (10.0, dbfs / 20.0)
                        * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate + juce::degreesToRadians (phaseDegrees)));
    };
}

/** Something like music: a few notes with their harmonics, decaying, over noise, the two
    channels apart. */
Signal plucked()
{
    return [] (int channel, int i, double rate)
    {
        const double t = i / rate;
        double v = 0.0;
        for (double f : { 110.0, 164.8, 277.2, 329.6 })
            for (int h = 1; h < 12; ++h)
                v += std::exp (-3.0 * std::fmod (t + 0.13 * h, 0.5)) * std::sin (2.0 * juce::MathConstants<double>::pi * f * h * t + channel) / (h * 6.0);
        static juce::Random noise (7);
        return (float) (v + 0.05 * (noise.nextFloat() * 2.0f - 1.0f));
    };
}

/** White noise near full scale: intersample peaks everywhere. */
Signal noise()
{
    return [] (int, int, double)
    {
        static juce::Random random (3);
        return 0.9f * (random.nextFloat() * 2.0f - 1.0f);
    };
}

struct Case
{
    std::string name;
    Signal signal;
};
} // namespace

TEST (TruePeakMeter, ReadsWhatLibebur128ReadsWithin0point01Db)
{
    const std::vector<Case> cases {
        // Tech 3341 cases 15 to 19: sines phased so that no sample falls on a crest.
        { "case 15", sine (-6.0, 12000.0, 0.0) },
        { "case 16", sine (-6.0, 12000.0, 45.0) },
        { "case 17", sine (-6.0, 8000.0, 60.0) },
        { "case 18", sine (-6.0, 6000.0, 67.5) },
        { "case 19", sine (3.0, 12000.0, 45.0) },
        { "plucked notes over noise", plucked() },
        { "white noise", noise() },
    };

    // 4x oversampled below 96 kHz, 2x up to 192 kHz, the samples alone above.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto& c : cases)
        {
            const auto [theirs, ours] = bothPeaks (c.signal, rate, 1.0);
            EXPECT_NEAR (ours, theirs, 0.01) << c.name << " at " << rate << " Hz";
        }
    }
}

TEST (TruePeakMeter, ResetForgetsThePeakAndTheHistory)
{
    TruePeakMeter meter;
    meter.prepare (48000.0);
    std::vector<float> loud (2 * 480, 0.9f), quiet (2 * 480, 0.0f);

    // A step rings between the samples, above the samples' 0.9.
    meter.process (loud.data(), 480);
    EXPECT_GT (meter.getPeak(), 0.9f);

    // Silence after the reset: nothing of the loud block rings on in the interpolator.
    meter.reset();
    meter.process (quiet.data(), 480);
    EXPECT_EQ (meter.getPeak(), 0.0f);
}
