/*
 * Feeds known blocks to the stereo correlation meter and checks the value it reports, how that
 * value moves over time, and how it is drawn and worded. Reading and ramp tests push blocks
 * through updateCorrelation and take the result from getNewestReading. The drawing and text tests
 * write the correlation member directly, so no block or ramp comes between the value and what is
 * shown. Ramp tests start from PreparedCorrelation, whose smoother rests at 1; a fall shows from
 * the second update on, because the first one only starts it.
 */
#include "support/TestSignals.h"

#include "displays/StereoCorrelationComponent.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
// Only channel 0 of each argument is used. The block takes its length from left, so right must not
// be longer, or the second copy would run past the end.
juce::AudioBuffer<float> stereo (const juce::AudioBuffer<float>& left, const juce::AudioBuffer<float>& right)
{
    juce::AudioBuffer<float> block (2, left.getNumSamples());
    block.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    block.copyFrom (1, 0, right, 0, 0, right.getNumSamples());
    return block;
}

struct CorrelationCase
{
    const char* name;
    std::function<juce::AudioBuffer<float>()> block;
    float expected;
    float tolerance;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo (const CorrelationCase& c, std::ostream* os) { *os << c.name; }

class CorrelationReading : public ::testing::TestWithParam<CorrelationCase>
{
};

TEST_P (CorrelationReading, ReadsTheBlocksCorrelation)
{
    // An unprepared meter has no ramp, so each reading shows at once.
    StereoCorrelationComponent meter;
    const auto block = GetParam().block();
    meter.updateCorrelation (block);
    EXPECT_NEAR (meter.getNewestReading(), GetParam().expected, GetParam().tolerance);
}

// A function, not a global: JUCE's leak detector counts buffers alive at exit.
juce::AudioBuffer<float> sineBlock() { return makeSine (1, 1024, 440.0, 44100.0, 0.7f); }

// A silent side counts as full correlation, 1, while a block without two channels or without
// samples gives 0. The noise case needs the widest tolerance: over 44100 samples chance
// correlation is around 1 / sqrt (44100), about 0.005, so 0.02 leaves room for it.
INSTANTIATE_TEST_SUITE_P (
    Cases, CorrelationReading,
    ::testing::Values (
        CorrelationCase { "identical", []
                          { return stereo (sineBlock(), sineBlock()); },
                          1.0f, 1e-6f },
        CorrelationCase { "negated", []
                          { auto n = sineBlock(); n.applyGain (-1.0f); return stereo (sineBlock(), n); },
                          -1.0f, 1e-6f },
        CorrelationCase { "independentNoise", []
                          { return stereo (makeNoise (1, 44100, 1.0f, 1), makeNoise (1, 44100, 1.0f, 2)); },
                          0.0f, 0.02f },
        CorrelationCase { "rightSilent", []
                          { juce::AudioBuffer<float> s (1, 1024); s.clear(); return stereo (sineBlock(), s); },
                          1.0f, 0.0f },
        CorrelationCase { "bothSilent", []
                          { juce::AudioBuffer<float> s (2, 1024); s.clear(); return s; },
                          1.0f, 0.0f },
        CorrelationCase { "mono", []
                          { return sineBlock(); },
                          0.0f, 0.0f },
        CorrelationCase { "empty", []
                          { return juce::AudioBuffer<float> (2, 0); },
                          0.0f, 0.0f }),
    CaseName());

struct PreparedCorrelation
{
    PreparedCorrelation()
    {
        meter.correlationSmoother.reset (44100.0, (double) 0.3f); // 13230 samples
        meter.correlationSmoother.setCurrentAndTargetValue (1.0f);
    }

    StereoCorrelationComponent meter;
};

TEST (CorrelationBallistics, MonoAndEmptyBlocksRampTowardZero)
{
    for (int channels : { 1, 0 })
    {
        PreparedCorrelation p;
        const int blockSamples = channels == 0 ? 0 : 512;
        // jmax keeps this a valid one-channel buffer in the 0 pass, where it is built but not fed.
        juce::AudioBuffer<float> block (juce::jmax (1, channels), 512);
        block.clear();

        // With an empty block nothing moves the ramp along: the reading holds.
        juce::AudioBuffer<float> empty (2, 0);
        const auto& fed = channels == 0 ? empty : block;
        p.meter.updateCorrelation (fed);
        EXPECT_EQ (p.meter.getNewestReading(), 1.0f);

        p.meter.updateCorrelation (fed);
        // One mono block of 512 gives 1 - 512 / 13230, about 0.961; the empty one has 0 samples
        // and stays at 1.
        const float expected = 1.0f - (float) blockSamples / 13230.0f;
        EXPECT_NEAR (p.meter.getNewestReading(), expected, 1e-5f) << channels;
    }
}

TEST (CorrelationBallistics, RisesAtOnceFallsAlongTheRamp)
{
    PreparedCorrelation p;
    auto negated = sineBlock();
    negated.applyGain (-1.0f);

    p.meter.updateCorrelation (stereo (sineBlock(), negated));
    EXPECT_EQ (p.meter.getNewestReading(), 1.0f); // the ramp starts here
    p.meter.updateCorrelation (stereo (sineBlock(), negated));
    // The way from 1 to -1 is 2 long, so 1024 of 13230 samples bring the reading down by about
    // 0.155, to 0.845.
    EXPECT_NEAR (p.meter.getNewestReading(), 1.0f - 2.0f * 1024.0f / 13230.0f, 1e-4f);

    p.meter.updateCorrelation (stereo (sineBlock(), sineBlock()));
    EXPECT_EQ (p.meter.getNewestReading(), 1.0f);
}

TEST (CorrelationBallistics, ReadingsBeyondTheRangeAreClamped)
{
    for (float start : { 1.5f, -1.5f })
    {
        PreparedCorrelation p;
        // Resting outside the range, the smoother would give 1.5 or -1.5 as the first reading,
        // since the move towards 0 has only begun; the clamp must bring it to the nearer end.
        p.meter.correlationSmoother.setCurrentAndTargetValue (start);
        juce::AudioBuffer<float> mono (1, 16);
        mono.clear();
        p.meter.updateCorrelation (mono);
        EXPECT_EQ (p.meter.getNewestReading(), start > 0 ? 1.0f : -1.0f);
    }
}

TEST (CorrelationBar, ColourFollowsTheReading)
{
    EXPECT_EQ (StereoCorrelationComponent::barColourFor (0.0f), juce::Colour (0xffffff00));
    EXPECT_EQ (StereoCorrelationComponent::barColourFor (1.0f), juce::Colour (0xff008000));
    EXPECT_EQ (StereoCorrelationComponent::barColourFor (-1.0f), juce::Colour (0xffff0000));
    EXPECT_EQ (StereoCorrelationComponent::barColourFor (0.5f), juce::Colour (0xffffff00).interpolatedWith (juce::Colour (0xff008000), 0.5f));
    const auto half = StereoCorrelationComponent::barColourFor (0.5f);
    // Halfway from yellow to green, red drops from 255 to about 127 and green from 255 towards
    // 128, to about 191; the tolerance of 1 absorbs rounding.
    EXPECT_NEAR (half.getRed(), 127, 1);
    EXPECT_NEAR (half.getGreen(), 191, 1);
}

TEST (CorrelationBar, SitsWhereTheReadingPutsIt)
{
    struct Case
    {
        float value;
        int firstColumn, lastColumn; // inclusive, within 0..324
    };

    // The visible bar is six columns wide. At -1 both bounds are -1, which no x from 0 up can
    // meet, so the whole row must be black.
    for (auto c : { Case { 1.0f, 319, 324 }, Case { 0.0f, 156, 161 }, Case { -1.0f, -1, -1 } })
    {
        StereoCorrelationComponent meter;
        meter.setBounds (0, 0, 325, 19);
        meter.correlation = c.value;
        const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);

        for (int x = 0; x < 325; ++x)
        {
            const bool inBar = x >= c.firstColumn && x <= c.lastColumn;
            const auto pixel = image.getPixelAt (x, 9);
            EXPECT_EQ (pixel == juce::Colour (0xff000000), ! inBar) << "value " << c.value << " x " << x;

            if (inBar)
            {
                EXPECT_EQ (pixel, StereoCorrelationComponent::barColourFor (c.value));
            }
        }
    }
}
} // namespace

TEST (CorrelationReadout, SaysTheValueShownWithTwoDecimals)
{
    StereoCorrelationComponent meter;
    struct Case
    {
        float value;
        const char* text;
    };

    // -0.004 rounds to zero and must lose its sign; 0.987 rounds up to 0.99.
    for (auto c : { Case { 1.0f, "Correlation +1.00" }, Case { -1.0f, "Correlation -1.00" }, Case { 0.987f, "Correlation +0.99" },
                    Case { -0.004f, "Correlation 0.00" }, Case { -0.5f, "Correlation -0.50" } })
    {
        meter.correlation = c.value;
        EXPECT_EQ (meter.getReadout(), c.text) << c.value;
    }
}
