/*
 * Runs the audio hub on generated noise and tones and compares what comes out with a separately
 * computed result: mid/side width, then a reference low-pass, then gain. A pull through HubRig
 * moves the transport, sends its samples through the processor and updates the meters, so the
 * tests look at the output, the transport's read position and the meters' values. Settings and
 * filter history persist from one pull to the next, so the order of pulls and setter calls is part
 * of what several tests check.
 */
#include "support/HubRig.h"
#include "support/TestSignals.h"

#include "dsp/LowPassCoefficients.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
constexpr int numSamples = 8192;

juce::AudioBuffer<float> stereoTestSignal (double rate)
{
    // Different content per channel so that width processing shows.
    auto signal = makeNoise (2, numSamples, 0.4f, 7);
    auto sine = makeSine (2, numSamples, 440.0, rate, 0.3f, 1.0);

    for (int c = 0; c < 2; ++c)
        signal.addFrom (c, 0, sine, c, 0, numSamples);

    return signal;
}

struct ChainCase
{
    const char* name;
    double sampleRate;
    float width;
    float volume; // what the Volume handler passes (slider / 100)
    // The gain is limited to 0..1: a volume of 1.7 gives 1, and -0.3 gives 0 rather than an
    // inverted signal.
    float expectedGain; // after limiting
    bool rightSilent;
};

void PrintTo (const ChainCase& c, std::ostream* os) { *os << c.name; }

class HubChain : public ::testing::TestWithParam<ChainCase>
{
};

// Settings are made once before the first pull, so the filter starts without history and one
// cutoff holds for the whole run, as in the reference.
TEST_P (HubChain, MatchesWidthThenReferenceLowPassThenGain)
{
    const auto c = GetParam();
    auto input = stereoTestSignal (c.sampleRate);

    if (c.rightSilent)
        input.clear (1, 0, numSamples);

    HubRig rig (input, c.sampleRate);
    rig.hub().setStereoWidth (c.width);
    rig.hub().setVolume (c.volume);
    const auto output = rig.pull (numSamples);

    // The width stage, written out for the case at hand.
    juce::AudioBuffer<float> widened (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = input.getSample (0, i), r = input.getSample (1, i);
        // Width 1 gives the input back: l = 0.6 and r = 0.2 make mid 0.4 and side 0.2, whose sum
        // and difference are 0.6 and 0.2. Width 0 leaves only mid in both channels.
        const float mid = (l + r) * 0.5f, side = ((l - r) * 0.5f) * c.width;
        widened.setSample (0, i, side + mid);
        widened.setSample (1, i, mid - side);
    }

    // No cutoff was set on the rig, so this also pins 20000 Hz as the value a newly prepared hub
    // starts with.
    auto expected = referenceLowPass (widened, 20000.0f, (float) c.sampleRate);
    expected.applyGain (c.expectedGain);

    EXPECT_LT (maxDifference (output, expected), 2e-5f);
}

INSTANTIATE_TEST_SUITE_P (Cases, HubChain,
                          ::testing::Values (ChainCase { "unity44k", 44100.0, 1.0f, 1.0f, 1.0f, false },
                                             ChainCase { "unity48k", 48000.0, 1.0f, 1.0f, 1.0f, false },
                                             ChainCase { "width0", 44100.0, 0.0f, 1.0f, 1.0f, false },
                                             ChainCase { "width2LeftOnly", 48000.0, 2.0f, 1.0f, 1.0f, true },
                                             ChainCase { "volumeHalf", 44100.0, 1.0f, 0.5f, 0.5f, false },
                                             ChainCase { "volumeAboveOne", 44100.0, 1.0f, 1.7f, 1.0f, false },
                                             ChainCase { "volumeBelowZero", 44100.0, 1.0f, -0.3f, 0.0f, false }),
                          CaseName());

TEST (HubWidthStage, ProducesTheExactMidSideResults)
{
    DSPProcessBase chain;
    chain.prepare ({ 44100.0, 4, 2 });

    juce::AudioBuffer<float> buffer (2, 4);
    const float left[] = { 1.0f, -0.5f, 0.25f, 0.0f };

    for (int i = 0; i < 4; ++i)
    {
        buffer.setSample (0, i, left[i]);
        buffer.setSample (1, i, 0.0f);
    }

    chain.stereoWidth = 2.0f;
    juce::dsp::AudioBlock<float> block (buffer);
    // The filter has no history at the first sample, so there y = b0 * x: the
    // width stage's result shows through unchanged but for b0.
    const auto k = computeLowPassCoefficients (20000.0f, 44100.0f);
    chain.process (juce::dsp::ProcessContextReplacing<float> (block));

    // Left 1, right 0: mid is 0.5 and side 0.5 * 2 = 1, so the channels become 1.5 and -0.5. Later
    // samples depend on filter history and are not compared.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.5f * k[0]);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), -0.5f * k[0]);
}

// Halving is exact in binary floating point, so equality can be demanded. It also pins the gain
// after the filter: applied before it, the first halved block would still carry full-level history
// and its samples would not be exact halves.
TEST (HubVolume, HalvesEverySampleFromTheNextBlockWithoutRamp)
{
    const auto input = stereoTestSignal (44100.0);
    HubRig reference (input, 44100.0);
    HubRig halved (input, 44100.0);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    reference.pullBlock (a);
    halved.pullBlock (b);
    EXPECT_EQ (maxDifference (a, b), 0.0f);

    halved.hub().setVolume (0.5f);

    for (int block = 0; block < 4; ++block)
    {
        reference.pullBlock (a);
        halved.pullBlock (b);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (b.getSample (c, i), a.getSample (c, i) * 0.5f) << "block " << block << " sample " << i;
    }
}

TEST (HubMono, FiltersASingleChannelWithoutWidthProcessing)
{
    const auto input = makeNoise (1, numSamples, 0.5f, 3);
    HubRig rig (input, 48000.0);
    // Width 0 would fold two channels into their mid; with one channel there is no side to scale,
    // and the output must match the plain low-pass.
    rig.hub().setStereoWidth (0.0f);
    const auto output = rig.pull (numSamples);

    EXPECT_LT (maxDifference (output, referenceLowPass (input, 20000.0f, 48000.0f)), 2e-5f);
}

TEST (HubPrepare, ASecondPrepareResetsGainCutoffAndStateButKeepsWidth)
{
    const auto input = stereoTestSignal (48000.0);
    HubRig rig (input, 44100.0);
    rig.hub().setVolume (0.25f);
    rig.hub().setLowPassCutoff (1000.0f);
    rig.hub().setStereoWidth (0.0f);
    rig.pull (4096);

    // Back to the start of the input, so that both rigs read the same samples; prepareToPlay then
    // has to drop the filter history of the 4096 samples pulled before.
    rig.transport().setPosition (0.0);
    rig.hub().prepareToPlay (512, 48000.0);
    const auto afterRestart = rig.pull (numSamples);

    HubRig fresh (input, 48000.0);
    // Width is set here because the second prepare keeps it on the other rig. Volume and cutoff
    // are left alone: equality shows that they went back to their starting values.
    fresh.hub().setStereoWidth (0.0f);
    const auto expected = fresh.pull (numSamples);

    EXPECT_EQ (maxDifference (afterRestart, expected), 0.0f);
    EXPECT_EQ (rig.hub().processor.stereoWidth, 0.0f);
    EXPECT_EQ (rig.hub().processor.currentSampleRate, 48000.0f);
}

TEST (HubCutoff, IgnoresValuesBelowOneHertz)
{
    HubRig rig (stereoTestSignal (44100.0), 44100.0);
    auto& coefficients = rig.hub().processor.lowPassFilter.state->coefficients;

    rig.hub().setLowPassCutoff (1.0f);
    // A copy, because coefficients refers to the live array: a second reference would follow any
    // change and the comparisons below could not fail.
    const juce::Array<float> oneHertz (coefficients);
    EXPECT_EQ (oneHertz[0], computeLowPassCoefficients (1.0f, 44100.0f)[0]);

    for (float ignored : { 0.0f, 0.5f, -10.0f })
    {
        rig.hub().setLowPassCutoff (ignored);
        EXPECT_EQ (coefficients, oneHertz) << ignored;
    }

    // A 1 Hz low-pass leaves the test signal nearly silent.
    const auto output = rig.pull (numSamples);
    EXPECT_LT (output.getMagnitude (0, numSamples / 2, numSamples / 2), 0.01f);
}

TEST (HubCutoff, ChangesCoefficientsInPlaceSharedByBothChannelsWithoutResettingState)
{
    const auto input = stereoTestSignal (44100.0);
    HubRig rig (input, 44100.0);
    // The filters of both channels use this one object, so its address must survive a cutoff
    // change; new values are written into it.
    auto* sharedCoefficients = rig.hub().processor.lowPassFilter.state.get();

    rig.pull (1024);
    rig.hub().setLowPassCutoff (1000.0f);
    EXPECT_EQ (rig.hub().processor.lowPassFilter.state.get(), sharedCoefficients);
    const auto continued = rig.pull (2048);

    // Reference: the same input through a filter whose state carries over the change.
    juce::dsp::IIR::Filter<float> left (new juce::dsp::IIR::Coefficients<float> (computeLowPassCoefficients (20000.0f, 44100.0f)));
    for (int i = 0; i < 1024; ++i)
        left.processSample (input.getSample (0, i));
    *left.coefficients = computeLowPassCoefficients (1000.0f, 44100.0f);

    float worst = 0.0f;
    // Input index 1024 + i continues where the first loop ended, as the rig's second pull does.
    // The left channel can be compared with the plain input because width and volume still have
    // their neutral values of 1.
    for (int i = 0; i < 2048; ++i)
        worst = std::max (worst, std::abs (left.processSample (input.getSample (0, 1024 + i)) - continued.getSample (0, i)));

    EXPECT_LT (worst, 1e-6f);
}

TEST (HubPull, ANullBufferDoesNothing)
{
    HubRig rig (stereoTestSignal (44100.0), 44100.0);
    const auto before = rig.transport().getNextReadPosition();

    juce::AudioSourceChannelInfo info;
    info.buffer = nullptr;
    info.startSample = 0;
    info.numSamples = 512;
    rig.hub().getNextAudioBlock (info);

    EXPECT_EQ (rig.transport().getNextReadPosition(), before);
}

TEST (HubPull, StoppedTransportGivesSilenceFlaggedAsNotClear)
{
    HubRig rig (stereoTestSignal (44100.0), 44100.0);
    rig.transport().stop();

    juce::AudioBuffer<float> block (2, 512);
    rig.pullBlock (block); // the transport fades out over the block after a stop
    // A leftover sample, so the silence below has to be written by the pull and not just found
    // there.
    block.setSample (0, 0, 1.0f);
    rig.pullBlock (block);

    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    // JUCE sets this flag on a buffer it has cleared and may skip work on such a buffer; here the
    // samples are zero but the flag must be off.
    EXPECT_FALSE (block.hasBeenCleared());
}

TEST (HubPull, AHeldInputIsNotPulledAndResumesWhereItStood)
{
    const auto signal = stereoTestSignal (44100.0);
    HubRig rig (signal, 44100.0);
    rig.pull (1024);
    const auto before = rig.transport().getNextReadPosition();

    rig.hub().holdInput (true);
    juce::AudioBuffer<float> block (2, 512);
    block.setSample (0, 0, 1.0f);
    rig.pullBlock (block);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (rig.transport().getNextReadPosition(), before);

    // Released, the next block is the one that was next before the hold: nothing skipped.
    rig.hub().holdInput (false);
    rig.pullBlock (block);
    EXPECT_EQ (rig.transport().getNextReadPosition(), before + 512);
    EXPECT_GT (block.getMagnitude (0, 512), 0.0f);
}

TEST (HubPull, AMutedOutputIsSilentAndShownWhereAskedWhileTheInputStillMoves)
{
    HubRig rig (stereoTestSignal (44100.0), 44100.0);
    rig.pull (1024);
    const auto before = rig.transport().getNextReadPosition();
    const auto levelBeforeDb = rig.hub().peakMeterLeft.getNewestReading();

    rig.hub().muteOutput (true, 1.5f);
    juce::AudioBuffer<float> block (2, 512);
    rig.pullBlock (block);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (rig.transport().getNextReadPosition(), before + 512);
    // Starts at zero, so 1.5 can only come from the queue: the value passed to muteOutput is
    // published there while the output is muted.
    PresentationQueue<1>::Values shown {};
    rig.hub().heardPositions.readNewest (shown);
    EXPECT_EQ (shown[0], 1.5f);
    // The meter falls from the last level as it does at a stop, instead of showing it.
    EXPECT_LT (rig.hub().peakMeterLeft.getNewestReading(), levelBeforeDb);

    rig.hub().muteOutput (false);
    rig.pullBlock (block);
    EXPECT_GT (block.getMagnitude (0, 512), 0.0f);
}
} // namespace

namespace
{
TEST (HubPull, ProcessesAndMeasuresOnlyTheBlockItIsGivenInsideALargerBuffer)
{
    // Silence inside, full-scale noise before and after: nothing outside may be changed,
    // heard by the meters or moved by the correlation meter.
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    HubRig rig (silence, 44100.0);
    // Settings that would show on the noise if they reached it: half volume would scale it, and
    // width 0 would cancel the opposite phases to zero.
    rig.hub().setVolume (0.5f);
    rig.hub().setStereoWidth (0.0f);

    const int margin = 300, length = 512;
    juce::AudioBuffer<float> buffer (2, margin + length + margin);
    const auto noise = makeNoise (2, buffer.getNumSamples(), 1.0f, 5);
    // Left and right in opposite phase outside: a correlation of -1 if it were measured.
    buffer.copyFrom (0, 0, noise, 0, 0, buffer.getNumSamples());
    buffer.copyFrom (1, 0, noise, 0, 0, buffer.getNumSamples());
    buffer.applyGain (1, 0, buffer.getNumSamples(), -1.0f);
    const auto before = buffer;

    // 40 blocks of 512 make 20480 samples, within the 44100 of silence, so the input does not run
    // out.
    for (int i = 0; i < 40; ++i)
    {
        // Puts noise back into the middle too, so each pull has to replace it with the input's
        // silence.
        buffer.makeCopyOf (before);
        rig.hub().getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, margin, length));
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < margin; ++i)
        {
            ASSERT_EQ (buffer.getSample (ch, i), before.getSample (ch, i)) << "before the block, at " << i;
            ASSERT_EQ (buffer.getSample (ch, margin + length + i), before.getSample (ch, margin + length + i)) << "after it";
        }
        EXPECT_EQ (buffer.getMagnitude (ch, margin, length), 0.0f);
    }

    // What the displays show at their next tick.
    for (auto* meter : { &rig.hub().peakMeterLeft, &rig.hub().peakMeterRight, &rig.hub().rmsMeterLeft, &rig.hub().rmsMeterRight })
    {
        meter->timerCallback();
        EXPECT_EQ (meter->levelDb.load(), -100.0f);
    }

    // Silence has no correlation: the meter falls towards 0, never to -1.
    rig.hub().correlationMeter.timerCallback();
    EXPECT_GT (rig.hub().correlationMeter.correlation.load(), -0.5f);
}
} // namespace
