// The file at the output's rate: tones keep their level and pitch with nothing else
// around them, seeks continue exactly as continuous play does, and matching rates pass
// the file through untouched.
#include "audio/RateConvertingSource.h"
#include "support/CaseName.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lumetra::test;

namespace
{
// Channel 1 is channel 0 negated, so one leaking into the other would lower the level instead of
// going unnoticed. The phase is worked out afresh from i in double precision, so no rounding error
// builds up over a long buffer.
juce::AudioBuffer<float> tone (double frequency, double rate, int frames, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto value = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, -value);
    }
    return buffer;
}

// The fixed seed makes every run use the same samples. Both channels draw from one generator in
// turn, so they differ, and a mix-up between them shows in a sample-by-sample comparison.
juce::AudioBuffer<float> noise (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (channel, i, uniform (generator));
    return buffer;
}

/** Reads `frames` from the source's current position in blocks of an odd size, as the
    read-ahead does in whatever sizes it needs. */
juce::AudioBuffer<float> readFrom (juce::PositionableAudioSource& source, int frames, int blockSize = 997)
{
    // The buffer is not cleared, so the source has to write every frame asked for, silence past
    // its end included. The last block is cut to what is left: 4000 frames in blocks of 480 end
    // with one of 160.
    juce::AudioBuffer<float> out (2, frames);
    for (int done = 0; done < frames; done += blockSize)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, done, juce::jmin (blockSize, frames - done)));
    return out;
}

struct ConversionCase
{
    const char* name;
    double inputRate, outputRate, frequency;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConversionCase. Failures then show the case's name instead of the struct's raw bytes.
void PrintTo (const ConversionCase& c, std::ostream* os) { *os << c.name; }

class RateConvertingSourceConversion : public ::testing::TestWithParam<ConversionCase>
{
};

// Each tone lies below half of the lower of its two rates, so both sides can hold it and its level
// should survive. "cd_to_8k_3k", for one, has 3000 Hz under a limit of 4000 Hz.
const ConversionCase conversions[] = {
    { "cd_to_48k_1k", 44100, 48000, 1000 },
    { "cd_to_48k_9k", 44100, 48000, 9000 },
    { "cd_to_48k_15k", 44100, 48000, 15000 },
    { "cd_to_48k_19k", 44100, 48000, 19000 },
    { "48k_to_cd_19k", 48000, 44100, 19000 },
    { "8k_to_48k_3k", 8000, 48000, 3000 },
    { "11025_to_48k_4k", 11025, 48000, 4000 },
    { "96k_to_48k_19k", 96000, 48000, 19000 },
    { "384k_to_48k_15k", 384000, 48000, 15000 },
    { "cd_to_8k_3k", 44100, 8000, 3000 },
    // The extremes of the ratio taken.
    { "200_to_48k_50", 200, 48000, 50 },
    { "768k_to_8k_3k", 768000, 8000, 3000 },
};
} // namespace

TEST_P (RateConvertingSourceConversion, KeepsTheToneAtItsLevelAndPitchWithNothingAround)
{
    const auto& c = GetParam();
    // A second, or long enough for the filter (which spans about a hundred input samples)
    // to leave a middle clear of the tone's abrupt start and end.
    const int inputFrames = juce::jmax ((int) c.inputRate, 4000);
    // At 200 Hz the minimum of 4000 frames applies, which is 20 seconds of input and 960000 frames
    // of output. The false below makes the memory source refer to this buffer instead of copying
    // it, so the buffer must outlive it.
    auto input = tone (c.frequency, c.inputRate, inputFrames, 0.5f);
    juce::MemoryAudioSource memory (input, false);
    RateConvertingSource converter (memory, c.inputRate, c.outputRate);
    converter.prepareToPlay (512, c.outputRate);

    ASSERT_TRUE (converter.isConverting());
    EXPECT_EQ (converter.getTotalLength(), (juce::int64) std::ceil (inputFrames * c.outputRate / c.inputRate));

    const auto frames = (int) converter.getTotalLength();
    const auto out = readFrom (converter, frames);
    EXPECT_EQ (converter.getNextReadPosition(), frames);

    // The middle of the second, away from the tone's abrupt start and end.
    const auto first = frames / 5, count = frames * 3 / 5;
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto fit = fitTone (out.getReadPointer (channel), first, count, c.frequency, c.outputRate);
        // Dividing by the input's amplitude of 0.5 gives the converter's gain, which should be 0
        // dB. The 0.01 dB allowed is about 0.12 percent, or 0.0006 on an amplitude of 0.5.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (fit.amplitude / 0.5), 0.0, 0.01) << "channel " << channel;
        EXPECT_LT (fit.residualDb, -120.0) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, RateConvertingSourceConversion, ::testing::ValuesIn (conversions), CaseName());

TEST (RateConvertingSource, ASeekGoesOnExactlyAsContinuousPlayGoesOnThere)
{
    // 44100 to 48000 reduces to 147:160, so output frame 160 falls exactly on input frame 147
    // while 159 and 161 fall between samples. 44101 and 48000 share no factor, so there the two
    // grids meet only once in 48000 output frames.
    for (const auto& [inputRate, outputRate] : { std::pair { 44100.0, 48000.0 }, std::pair { 8000.0, 48000.0 },
                                                 std::pair { 96000.0, 48000.0 }, std::pair { 44101.0, 48000.0 } })
    {
        SCOPED_TRACE (juce::String (inputRate) + " -> " + juce::String (outputRate));
        auto input = noise ((int) inputRate * 2);
        juce::MemoryAudioSource memory (input, false);
        RateConvertingSource converter (memory, inputRate, outputRate);
        converter.prepareToPlay (512, outputRate);
        const auto length = (int) converter.getTotalLength();
        // The furthest comparison starts at length + 50 and takes 4000 frames, so it ends at
        // length + 4050. The 4096 extra frames keep that inside this buffer; a later position or a
        // longer read needs more.
        const auto continuous = readFrom (converter, length + 4096);

        // Both sides of the grid's points, the start, the end, and past it.
        for (const int position : { 0, 1, 159, 160, 161, 12345, length / 2, length - 100, length, length + 50 })
        {
            SCOPED_TRACE ("position " + juce::String (position));
            converter.setNextReadPosition (position);
            EXPECT_EQ (converter.getNextReadPosition(), position);
            // Blocks of 480 here against 997 in the continuous read mean that the result may not
            // depend on how the reading is divided up either.
            const auto after = readFrom (converter, 4000, 480);

            // Only the largest difference is kept, so a bad seek reports one number instead of up
            // to 8000 failures.
            float worst = 0.0f;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 4000; ++i)
                    worst = juce::jmax (worst, std::abs (after.getSample (channel, i) - continuous.getSample (channel, position + i)));
            EXPECT_LT (worst, 1.0e-6f);
        }
    }
}

TEST (RateConvertingSource, MatchingRatesPassTheFileThroughUntouched)
{
    auto input = noise (20000);
    juce::MemoryAudioSource memory (input, false);
    RateConvertingSource source (memory, 48000.0, 48000.0);
    source.prepareToPlay (512, 48000.0);

    EXPECT_FALSE (source.isConverting());
    EXPECT_EQ (source.getTotalLength(), 20000);

    source.setNextReadPosition (1234);
    // Frames 1234 to 11233 are read, well inside the 20000. The comparison is for exact equality,
    // which even a very good filter would not meet, so the samples have to bypass the conversion.
    const auto out = readFrom (source, 10000);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (out.getSample (channel, i), input.getSample (channel, 1234 + i)) << channel << ", " << i;
    EXPECT_EQ (source.getNextReadPosition(), 11234);
}

TEST (RateConvertingSource, ANewDeviceRateKeepsTheMomentAndConvertsOrStopsConverting)
{
    auto input = tone (1000.0, 48000.0, 48000, 0.5f);
    juce::MemoryAudioSource memory (input, false);
    RateConvertingSource source (memory, 48000.0, 48000.0);
    source.prepareToPlay (512, 48000.0);
    source.setNextReadPosition (24000); // half a second

    // Preparing again changes the output rate in mid-play. The position counts output frames, so
    // it has to be rescaled to stay at the same moment: 24000 * 44100 / 48000 = 22050.
    source.prepareToPlay (512, 44100.0);
    EXPECT_TRUE (source.isConverting());
    EXPECT_EQ (source.getNextReadPosition(), 22050);
    EXPECT_EQ (source.getTotalLength(), 44100);

    // Still the 1 kHz tone, in phase with where half a second of it would be.
    const auto out = readFrom (source, 4410);
    // The first 441 frames, 10 ms, are left out of the fit, as are the last 969 of the 4410 read.
    const auto fit = fitTone (out.getReadPointer (0), 441, 3000, 1000.0, 44100.0);
    EXPECT_NEAR (fit.amplitude, 0.5, 0.001);
    EXPECT_LT (fit.residualDb, -100.0);

    // The read above moved the position to 22050 + 4410 = 26460 frames at 44100 Hz. That is 0.6 s,
    // or 28800 frames at 48000 Hz, and from there the input's own samples must come back exactly.
    source.prepareToPlay (512, 48000.0);
    EXPECT_FALSE (source.isConverting());
    EXPECT_EQ (source.getNextReadPosition(), 28800); // 0.6 s
    const auto back = readFrom (source, 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (back.getSample (0, i), input.getSample (0, 28800 + i));
}

TEST (RateConvertingSource, TellsWhichRatesItCanTake)
{
    EXPECT_TRUE (RateConvertingSource::canConvert (44100.0, 48000.0));
    EXPECT_TRUE (RateConvertingSource::canConvert (48000.0, 48000.0));
    EXPECT_TRUE (RateConvertingSource::canConvert (8000.0, 192000.0));
    EXPECT_TRUE (RateConvertingSource::canConvert (768000.0, 44100.0));
    EXPECT_TRUE (RateConvertingSource::canConvert (1.0, 1.0)); // nothing to convert

    // At most 256 apart.
    EXPECT_TRUE (RateConvertingSource::canConvert (187.5, 48000.0));
    EXPECT_FALSE (RateConvertingSource::canConvert (187.0, 48000.0));
    EXPECT_FALSE (RateConvertingSource::canConvert (1.0, 48000.0));
    EXPECT_FALSE (RateConvertingSource::canConvert (48000.0, 100.0));

    // Each bad rate is tried on both sides. Every ordered comparison with NaN is false, so a check
    // written only as "refuse if too small or too large" would let it through.
    for (const auto bad : { 0.0, -44100.0, std::nan (""), HUGE_VAL })
    {
        EXPECT_FALSE (RateConvertingSource::canConvert (bad, 48000.0)) << bad;
        EXPECT_FALSE (RateConvertingSource::canConvert (48000.0, bad)) << bad;
    }
}
