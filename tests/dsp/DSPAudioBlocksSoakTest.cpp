// An hour of audio through the hub, faster than real time, with the controls
// moving every few blocks: the output stays finite and free of denormals (which
// would slow the audio thread down), and the displays stay within their ranges.
#include "support/HubRig.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumetra::test;

namespace
{
/** Loud noise bursts with stretches of silence: each silence lets the filters'
    state decay towards the denormal range. */
juce::AudioBuffer<float> burstsAndSilence (double sampleRate)
{
    const int length = (int) sampleRate * 8;
    auto signal = makeNoise (2, length, 1.0f, 99);
    for (int start = (int) sampleRate; start < length; start += (int) sampleRate * 2)
        signal.clear (start, juce::jmin ((int) sampleRate, length - start));
    return signal;
}

TEST (HubSoak, AnHourOfAudioStaysFiniteInRangeAndFreeOfDenormals)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    const int blocks = (int) (3600.0 * sampleRate / blockSize);

    HubRig rig (burstsAndSilence (sampleRate), sampleRate, blockSize);
    auto& hub = rig.hub();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (2024);
    long nonFinite = 0, subnormal = 0, meterOutOfRange = 0, correlationOutOfRange = 0;

    for (int b = 0; b < blocks; ++b)
    {
        if (b % 5 == 0)
        {
            hub.setVolume (random.nextFloat());
            // Favour the extremes: very low cutoffs ring longest.
            hub.setLowPassCutoff (random.nextBool() ? 1.0f + random.nextFloat() * 50.0f : random.nextFloat() * 20000.0f);
            hub.setStereoWidth ((float) random.nextInt (21) * 0.1f);
        }

        if (! rig.transport().isPlaying() || rig.transport().hasStreamFinished())
        {
            rig.transport().setPosition (0.0);
            rig.transport().start();
        }

        rig.pullBlock (block);

        for (int c = 0; c < 2; ++c)
        {
            const auto* samples = block.getReadPointer (c);
            for (int i = 0; i < blockSize; ++i)
            {
                nonFinite += std::isfinite (samples[i]) ? 0 : 1;
                subnormal += std::fpclassify (samples[i]) == FP_SUBNORMAL ? 1 : 0;
            }
        }

        for (auto* meter : { &hub.peakMeterLeft, &hub.peakMeterRight, &hub.rmsMeterLeft, &hub.rmsMeterRight })
        {
            const float db = meter->getNewestReading();
            meterOutOfRange += (std::isfinite (db) && db >= -100.0f) ? 0 : 1;
        }

        const float r = hub.correlationMeter.getNewestReading();
        correlationOutOfRange += (r >= -1.0f && r <= 1.0f) ? 0 : 1;

        if (b % 2000 == 0)
            hub.spectrum.timerCallback();
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (subnormal, 0);
    EXPECT_EQ (meterOutOfRange, 0);
    EXPECT_EQ (correlationOutOfRange, 0);
    for (int level : hub.spectrum.spectrumLevels)
        EXPECT_GE (level, 0);
    RecordProperty ("audioHours", std::to_string (blocks * (double) blockSize / sampleRate / 3600.0));
}
} // namespace
