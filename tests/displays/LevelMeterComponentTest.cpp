/*
 * Follows a level meter from audio block to screen. Blocks of known samples go through
 * updateLevel, and the newest reading is checked in decibels, both for single blocks and along the
 * smoother's fall over several. A timer tick then carries a reading into levelDb, from which the
 * bar's height, the painted pixels and the readout's text follow. The painting tests set levelDb
 * directly and need no audio, while the ballistics tests have to set up the smoother's ramp before
 * the first block.
 */
#include "support/TestSignals.h"

#include "displays/LevelMeterComponent.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

using namespace lumetra::test;
using LevelType = LevelMeterComponent::LevelType;

namespace
{
/** A meter prepared as the hub does: ramp of the given length, reading reset below any level. */
struct PreparedMeter
{
    // The smoother works on linear gain, where no level is below 0. Starting at -100 therefore
    // makes the first block count as louder, even a silent one, so it is taken at once instead of
    // along the ramp.
    PreparedMeter (double sampleRate, float rampSeconds)
    {
        meter.levelSmoother.reset (sampleRate, (double) rampSeconds);
        meter.levelSmoother.setCurrentAndTargetValue (-100.0f);
    }

    // With every sample at the same value, peak and RMS both equal its magnitude, so one expected
    // number serves either type. Each call is one block, so it also moves a running ramp on by
    // numSamples steps.
    float feed (float value, int numSamples = 512, LevelType type = LevelType::peak, int channel = 0)
    {
        juce::AudioBuffer<float> block (2, numSamples);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), value, numSamples);
        meter.updateLevel (juce::AudioSourceChannelInfo (block), type, channel);
        return meter.getNewestReading();
    }

    LevelMeterComponent meter;
};

struct ReadingCase
{
    const char* name;
    float blockValue;
    LevelType type;
    float expectedDb;
};

void PrintTo (const ReadingCase& c, std::ostream* os) { *os << c.name; }

class MeterReading : public ::testing::TestWithParam<ReadingCase>
{
};

TEST_P (MeterReading, ReadsTheBlockLevelInDecibels)
{
    const auto c = GetParam();
    PreparedMeter m (44100.0, 0.1f);
    EXPECT_NEAR (m.feed (c.blockValue, 512, c.type), c.expectedDb, 0.01f);
}

// The expected values are 20 * log10 of the magnitude: 1.5 gives 3.52, so readings above full
// scale are not cut off, and -0.5 reads like 0.5. A value of 1e-6 would be -120 dB and is held at
// the floor of -100.
INSTANTIATE_TEST_SUITE_P (Cases, MeterReading,
                          ::testing::Values (ReadingCase { "fullScalePeak", 1.0f, LevelType::peak, 0.0f },
                                             ReadingCase { "abovePeak", 1.5f, LevelType::peak, 3.52f },
                                             ReadingCase { "negativePeak", -0.5f, LevelType::peak, -6.02f },
                                             ReadingCase { "halfRms", 0.5f, LevelType::rms, -6.02f },
                                             ReadingCase { "silence", 0.0f, LevelType::rms, -100.0f },
                                             ReadingCase { "belowFloor", 1e-6f, LevelType::peak, -100.0f }),
                          CaseName());

TEST (MeterReading, SineRmsIsMinusThreeDb)
{
    LevelMeterComponent meter;
    // At 441 Hz a period is 100 samples, so the block holds 441 whole periods and its RMS is 1 /
    // sqrt (2), or -3.0103 dB. A part of a period left over would shift the result.
    auto sine = makeSine (2, 44100, 441.0, 44100.0, 1.0f);
    meter.updateLevel (juce::AudioSourceChannelInfo (sine), LevelType::rms, 1);
    EXPECT_NEAR (meter.getNewestReading(), -3.0103f, 0.001f);
}

TEST (MeterBallistics, RisesAtOnceAndFallsAlongTheLinearRamp)
{
    PreparedMeter m (44100.0, 0.1f); // 4410-sample ramp
    EXPECT_NEAR (m.feed (0.25f), -12.04f, 0.01f);
    EXPECT_NEAR (m.feed (1.0f), 0.0f, 1e-5f); // louder: at once

    // Quieter: the first block only sets the ramp; each later block moves 512 steps.
    for (int k = 1; k <= 12; ++k)
    {
        const float db = m.feed (0.5f);
        // The gain falls by 512 * 0.5 / 4410, about 0.058, with each block after the first: 0.942
        // after two, 0.536 after nine. The ramp ends within the tenth, where max holds the value
        // at 0.5. Feeding the same 0.5 again must not restart it.
        const double expected = std::max (0.5, 1.0 - (k - 1) * 512.0 * 0.5 / 4410.0);
        EXPECT_NEAR (db, 20.0 * std::log10 (expected), 1e-3) << "after " << k << " blocks";
    }
}

TEST (MeterBallistics, ADifferentLowerReadingRestartsTheRampFromWhereItStands)
{
    PreparedMeter m (44100.0, 0.1f);
    m.feed (1.0f);
    m.feed (0.5f);
    m.feed (0.5f); // current: 1 - 512 * 0.5 / 4410
    const double current = 1.0 - 512.0 * 0.5 / 4410.0;

    // A block first advances the ramp already running and only then sets the new target, so this
    // one still moves towards 0.5, from 0.942 to 0.884.
    m.feed (0.25f); // moves along the old ramp, then restarts towards 0.25
    const double afterOldStep = current - 512.0 * 0.5 / 4410.0;
    const float db = m.feed (0.25f);
    // The new ramp takes the full 4410 samples for the distance that is left, whatever part of the
    // old one was done: 0.884 - 0.116 * 0.634 is about 0.810, or -1.83 dB.
    const double expected = afterOldStep + 512.0 * (0.25 - afterOldStep) / 4410.0;
    EXPECT_NEAR (db, 20.0 * std::log10 (expected), 1e-3);
}

TEST (MeterBallistics, SilenceReachesTheFloorInExactlyOneRampLength)
{
    // Both pairs make a ramp of exactly ten blocks: 4410 / 441 and 22050 / 2205.
    for (auto [seconds, blockSize] : { std::pair { 0.1f, 441 }, std::pair { 0.5f, 2205 } })
    {
        PreparedMeter m (44100.0, seconds);
        m.feed (1.0f, blockSize);
        m.feed (0.0f, blockSize); // sets the ramp

        for (int k = 1; k < 10; ++k)
            EXPECT_GT (m.feed (0.0f, blockSize), -100.0f) << k;

        // The fall is linear in gain, not in decibels: after nine blocks the gain is still about
        // 0.1, or -20 dB, and the tenth drops straight to the floor.
        EXPECT_EQ (m.feed (0.0f, blockSize), -100.0f) << seconds; // the tenth block ends the ramp
    }
}

TEST (MeterIntake, ChannelsTheBlockLacksReadAsSilence)
{
    for (auto type : { LevelType::peak, LevelType::rms })
    {
        LevelMeterComponent meter;
        juce::AudioBuffer<float> mono (1, 512);
        juce::FloatVectorOperations::fill (mono.getWritePointer (0), 0.9f, 512);
        // Channel 1 is asked of a block that has only channel 0. The 0.9 there would show as about
        // -0.9 dB if the meter fell back on the channel it does have.
        meter.updateLevel (juce::AudioSourceChannelInfo (mono), type, 1);
        EXPECT_EQ (meter.getNewestReading(), -100.0f);
    }
}

TEST (MeterIntake, ABlockStartingLateIsNotReadPastItsEnd)
{
    LevelMeterComponent meter;
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    // The only sound is in the buffer's last sample, which the range of 256 samples from 256 just
    // reaches. Ignoring the start would miss it, and taking the buffer's full length from there
    // would run past the end.
    block.setSample (0, 511, 0.5f);
    meter.updateLevel (juce::AudioSourceChannelInfo (&block, 256, 256), LevelType::peak, 0);
    EXPECT_NEAR (meter.getNewestReading(), -6.02f, 0.01f);

    juce::AudioBuffer<float> empty (2, 0);
    // No reading is expected here; the call only has to cope with a block of no samples, for which
    // an RMS has no count to divide by.
    meter.updateLevel (juce::AudioSourceChannelInfo (empty), LevelType::rms, 0);
}

TEST (MeterBar, HeightFollowsTheScaleAndIsLimitedToTheMeter)
{
    // The scale is linear from -100 dB at the bottom to 3 dB at the top, and fractions of a pixel
    // are dropped: -80 gives 20 / 103 * 390 = 75.7, so 75. Anything above 3 dB fills the meter
    // without going past it.
    const std::pair<float, int> cases[] = { { -100.0f, 0 }, { -80.0f, 75 }, { -10.0f, 340 }, { 0.0f, 378 }, { 3.0f, 390 }, { 3.52f, 390 }, { 12.0f, 390 } };

    for (auto [db, height] : cases)
        EXPECT_EQ (LevelMeterComponent::barHeightFor (db, 390), height) << db;
}

TEST (MeterBar, PaintsTheGradientBarOverBlack)
{
    LevelMeterComponent meter;
    meter.setBounds (0, 0, 19, 390);
    meter.levelDb = 0.0f; // 378 px
    const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);

    EXPECT_EQ (image.getPixelAt (9, 5), juce::Colour (0xff000000)); // above the bar
    // Rows count from the top, so a bar of 378 pixels starts at row 12. Row 13 is just inside it,
    // and row 5 above is clear of it.
    const auto top = image.getPixelAt (9, 390 - 377);
    EXPECT_GT (top.getRed(), 230); // near red at the top
    const auto middle = image.getPixelAt (9, 195);
    EXPECT_GT (middle.getRed(), 230); // yellow at mid-height
    EXPECT_GT (middle.getGreen(), 230);
    const auto bottom = image.getPixelAt (9, 389);
    EXPECT_LT (bottom.getRed(), 10); // green at the bottom
    EXPECT_GT (bottom.getGreen(), 120);

    meter.levelDb = -80.0f; // the value shown before the first block: 75 px
    const auto low = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    // A bar of 75 pixels fills rows 315 to 389. Checking 314 and 315 pins its top edge to the
    // pixel.
    EXPECT_EQ (low.getPixelAt (9, 390 - 76), juce::Colour (0xff000000));
    EXPECT_NE (low.getPixelAt (9, 390 - 75), juce::Colour (0xff000000));
}
TEST (MeterBar, TheBarCutFromTheDrawnGradientIsTheGradientFillPixelForPixel)
{
    LevelMeterComponent meter;
    meter.setBounds (0, 0, 19, 390);

    for (int height = 0; height <= 390; ++height)
    {
        // This turns the height back into decibels. The extra 0.001 dB, about 0.004 of a pixel,
        // keeps rounding errors from landing just under a whole pixel, where dropping the fraction
        // would give a bar one row too short.
        meter.levelDb = -100.0f + 103.0f * (float) height / 390.0f + 0.001f;
        const int barHeight = LevelMeterComponent::barHeightFor (meter.levelDb, 390);

        juce::Image fast (juce::Image::RGB, 19, 390, true), reference (juce::Image::RGB, 19, 390, true);
        {
            juce::Graphics g (fast);
            meter.paint (g);
        }
        {
            // The slow reference: the bar as a gradient fill.
            juce::Graphics g (reference);
            g.fillAll (juce::Colour (0xff000000));
            g.setGradientFill (meter.meterGradient);
            g.fillRect (0, 390 - barHeight, 19, barHeight);
        }

        // All 7410 pixels are compared for exact equality at each of the 391 heights, but counted,
        // so a wrong bar gives one failure with its height.
        int differing = 0;
        for (int y = 0; y < 390; ++y)
            for (int x = 0; x < 19; ++x)
                differing += fast.getPixelAt (x, y) != reference.getPixelAt (x, y);
        EXPECT_EQ (differing, 0) << "bar of " << barHeight << " px";
    }
}

TEST (MeterBar, TheRowsNamedForAMoveHoldEveryPixelThatChanged)
{
    LevelMeterComponent meter;
    meter.setBounds (0, 0, 19, 390);
    const auto dbFor = [] (int barHeight)
    { return -100.0f + 103.0f * (float) barHeight / 390.0f + 0.001f; };

    // The meter painted at a desktop scale.
    const auto render = [&] (int barHeight, float scale)
    {
        meter.levelDb = dbFor (barHeight);
        juce::Image image (juce::Image::RGB, (int) (19 * scale), (int) (390 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        meter.paint (g);
        return image;
    };

    // The moves go both up and down, by a single row and by the whole meter, since a rising bar
    // adds colour where a falling one has to be blacked out again.
    const std::pair<int, int> moves[] = { { 0, 1 }, { 1, 0 }, { 0, 390 }, { 390, 0 }, { 200, 201 }, { 377, 120 }, { 75, 340 } };
    for (const auto& [from, to] : moves)
    {
        const auto named = LevelMeterComponent::rowsChangedBetween (from, to, 19, 390);
        for (const float scale : { 1.0f, 2.0f })
        {
            const auto old = render (from, scale), now = render (to, scale);
            // Pixels are divided by the scale to find the row they belong to: at 2x, pixel rows
            // 378 and 379 both lie in row 189. A changed pixel outside the named area would stay
            // stale on the screen if only that area were repainted.
            int outside = 0, inside = 0;
            for (int y = 0; y < old.getHeight(); ++y)
                for (int x = 0; x < old.getWidth(); ++x)
                    if (old.getPixelAt (x, y) != now.getPixelAt (x, y))
                        ++(named.contains ((int) ((float) x / scale), (int) ((float) y / scale)) ? inside : outside);
            EXPECT_EQ (outside, 0) << from << " to " << to << " px at " << scale << "x";
            EXPECT_GT (inside, 0) << from << " to " << to << " px at " << scale << "x";
        }
        // The area must also be no taller than the move, so naming the whole meter would not do:
        // 200 to 201 may name just one row.
        EXPECT_EQ (named.getHeight(), std::abs (to - from));
    }
}
} // namespace

TEST (MeterReadout, SaysTheReadingTheMeterShows)
{
    LevelMeterComponent meter;
    struct Case
    {
        float db;
        const char* text;
    };

    // One decimal is always shown, and it is rounded, not cut: -0.96 reads "-1.0 dB" and 3.04
    // reads "3.0 dB".
    for (auto c : { Case { -6.02f, "-6.0 dB" }, Case { 0.0f, "0.0 dB" }, Case { -100.0f, "-100.0 dB" }, Case { 3.04f, "3.0 dB" }, Case { -0.96f, "-1.0 dB" } })
    {
        meter.levelDb = c.db;
        EXPECT_EQ (meter.getReadout(), c.text) << c.db;
    }

    // What a tick takes from the queue is what the readout says.
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 10, 0.5f);
    meter.updateLevel (juce::AudioSourceChannelInfo (block), LevelMeterComponent::LevelType::peak, 0);
    // The tick is called by hand, so no message loop is needed. levelDb still holds -0.96 from the
    // last case above, so "-6.0 dB" can only have come from the block with its peak of 0.5.
    meter.timerCallback();
    EXPECT_EQ (meter.getReadout(), "-6.0 dB");
}
