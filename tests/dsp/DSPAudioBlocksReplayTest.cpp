#include "support/CaseName.h"
#include "support/HubRig.h"
#include "support/TestSignals.h"

#include "audio/TimedAudioSourcePlayer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lumetra::test;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr int blocksBefore = 40; // more than the warm-up: the filters are rebuilt, not kept
constexpr int blocksAgain = 30; // about what the output holds queued (0.35 s)
constexpr int blocksAfter = 10;

juce::AudioBuffer<float> testSignal()
{
    // Noise and a tone, different in each channel, so that every setting shows.
    const int n = (blocksBefore + blocksAgain + blocksAfter + 4) * blockSize;
    auto signal = makeNoise (2, n, 0.3f, 17);
    auto sine = makeSine (2, n, 997.0, rate, 0.3f, 0.7);
    for (int c = 0; c < 2; ++c)
        signal.addFrom (c, 0, sine, c, 0, n);
    return signal;
}

using Setting = std::function<void (DSPAudioBlocks&)>;

struct ReplayCase
{
    const char* name;
    Setting before;
    Setting change;
};

class HubReplay : public ::testing::TestWithParam<ReplayCase>
{
};

void PrintTo (const ReplayCase& c, std::ostream* os) { *os << c.name; }

juce::AudioBuffer<float> pullBlocks (HubRig& rig, int blocks) { return rig.pull (blocks * blockSize); }

// The blocks rendered again give what the chain would have given had the change come
// before them, and the sound goes on from there as if it had: the filters' state is the
// one they had, and the transport is not pulled meanwhile.
TEST_P (HubReplay, BlocksRenderedAgainAreThoseTheChangeWouldHaveGivenAndTheSoundGoesOn)
{
    const auto c = GetParam();
    const auto signal = testSignal();

    HubRig reference (signal, rate, blockSize);
    c.before (reference.hub());
    pullBlocks (reference, blocksBefore);
    c.change (reference.hub());
    const auto expected = pullBlocks (reference, blocksAgain + blocksAfter);

    HubRig rig (signal, rate, blockSize);
    c.before (rig.hub());
    pullBlocks (rig, blocksBefore + blocksAgain);
    const auto readPosition = rig.transport().getNextReadPosition();

    c.change (rig.hub());
    ASSERT_TRUE (rig.hub().renderAgain (0.0, blocksAgain));
    const auto again = pullBlocks (rig, blocksAgain);
    EXPECT_EQ (rig.transport().getNextReadPosition(), readPosition) << "the transport was pulled for a replay";
    const auto after = pullBlocks (rig, blocksAfter);

    juce::AudioBuffer<float> got (2, (blocksAgain + blocksAfter) * blockSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        got.copyFrom (ch, 0, again, ch, 0, again.getNumSamples());
        got.copyFrom (ch, again.getNumSamples(), after, ch, 0, after.getNumSamples());
    }

    EXPECT_LT (maxDifference (got, expected), 1.0e-5f);
}

const Setting nothing = [] (DSPAudioBlocks&) {};

INSTANTIATE_TEST_SUITE_P (
    Settings, HubReplay,
    ::testing::Values (
        ReplayCase { "volumeDown", nothing, [] (DSPAudioBlocks& hub)
                     { hub.setVolume (0.1f); } },
        ReplayCase { "lowPassDown", nothing, [] (DSPAudioBlocks& hub)
                     { hub.setLowPassCutoff (300.0f); } },
        ReplayCase { "lowPassUpFromALowCutoff", [] (DSPAudioBlocks& hub)
                     { hub.setLowPassCutoff (200.0f); },
                     [] (DSPAudioBlocks& hub)
                     { hub.setLowPassCutoff (5000.0f); } },
        ReplayCase { "widthToMono", [] (DSPAudioBlocks& hub)
                     { hub.setStereoWidth (1.5f); },
                     [] (DSPAudioBlocks& hub)
                     { hub.setStereoWidth (0.0f); } },
        ReplayCase { "everythingAtOnce", [] (DSPAudioBlocks& hub)
                     {
                         hub.setVolume (0.5f);
                         hub.setLowPassCutoff (2000.0f); },
                     [] (DSPAudioBlocks& hub)
                     {
                         hub.setVolume (0.9f);
                         hub.setLowPassCutoff (800.0f);
                         hub.setStereoWidth (2.0f); } }),
    CaseName {});

// Settings that changed within the blocks before the replay are rerun as they were: the
// filters come back to the state those settings left, not to what the last one gives.
TEST (HubReplay, TheFiltersAreRebuiltWithTheSettingsEachBlockHad)
{
    const auto signal = testSignal();
    const auto run = [&] (HubRig& rig, bool replay)
    {
        rig.hub().setLowPassCutoff (150.0f);
        pullBlocks (rig, blocksBefore - 5);
        rig.hub().setLowPassCutoff (3000.0f);
        pullBlocks (rig, 5 + (replay ? blocksAgain : 0));
        rig.hub().setVolume (0.5f);
        if (replay)
        {
            EXPECT_TRUE (rig.hub().renderAgain (0.0, blocksAgain));
        }
        return pullBlocks (rig, blocksAgain);
    };

    HubRig reference (signal, rate, blockSize), rig (signal, rate, blockSize);
    const auto expected = run (reference, false);
    EXPECT_LT (maxDifference (run (rig, true), expected), 1.0e-5f);
}

TEST (HubReplay, BlocksNotHeldAreRefusedAndTheTransportGoesOn)
{
    HubRig rig (testSignal(), rate, blockSize);
    pullBlocks (rig, 3);

    EXPECT_FALSE (rig.hub().renderAgain (0.0, 4)) << "more blocks than were rendered";
    EXPECT_FALSE (rig.hub().renderAgain (12.5, 2)) << "a stamp that is not the block's";
    EXPECT_FALSE (rig.hub().renderAgain (0.0, 0));

    const auto position = rig.transport().getNextReadPosition();
    pullBlocks (rig, 1);
    EXPECT_EQ (rig.transport().getNextReadPosition(), position + blockSize);
}

TEST (HubReplay, ACancelledReplayGoesBackToTheTransport)
{
    HubRig rig (testSignal(), rate, blockSize);
    pullBlocks (rig, 10);
    const auto position = rig.transport().getNextReadPosition();

    ASSERT_TRUE (rig.hub().renderAgain (0.0, 5));
    pullBlocks (rig, 2);
    EXPECT_EQ (rig.transport().getNextReadPosition(), position);
    rig.hub().cancelRenderAgain();
    pullBlocks (rig, 1);
    EXPECT_EQ (rig.transport().getNextReadPosition(), position + blockSize);
}
} // namespace

// A drag changes a setting again before the blocks rendered again have been heard. The
// output names those blocks by the times it gave them when it rendered them again: the
// hub must know them by those times too, or the second change waits for the queue.
TEST (HubReplay, BlocksRenderedAgainAreKnownByTheirNewTimes)
{
    HubRig rig (testSignal(), rate, blockSize);
    TimedAudioSourcePlayer player;
    rig.hub().setPresentationClock (&player);
    player.prepareToPlay (rate, blockSize);
    player.setSource (&rig.hub());

    juce::AudioBuffer<float> out (2, blockSize);
    const auto render = [&] (uint64_t hostNs)
    {
        juce::AudioIODeviceCallbackContext context;
        context.hostTimeNs = &hostNs;
        player.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, blockSize, context);
    };
    const uint64_t blockNs = 11'609'977;

    for (int block = 0; block < blocksBefore; ++block)
        render ((uint64_t) block * blockNs);

    // Rendered again ten blocks back, stamped 3 ms later than they first were.
    const int first = blocksBefore - 10;
    ASSERT_TRUE (rig.hub().renderAgain (TimedAudioSourcePlayer::hostTimeToMs ((uint64_t) first * blockNs), 10));
    for (int block = first; block < blocksBefore; ++block)
        render ((uint64_t) block * blockNs + 3'000'000);

    const int second = blocksBefore - 5;
    EXPECT_TRUE (rig.hub().renderAgain (TimedAudioSourcePlayer::hostTimeToMs ((uint64_t) second * blockNs + 3'000'000), 5));
    player.setSource (nullptr);
}
