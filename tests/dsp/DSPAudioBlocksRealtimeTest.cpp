#include "support/AllocationCounter.h"
#include "support/HubRig.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
TEST (AllocationCounter, SeesAllocationsOfTheCountingThread)
{
    ScopedAllocationCounter counter;
    auto* p = new int (3);
    delete p;
    void* q = std::malloc (16);
    std::free (q);
    EXPECT_EQ (counter.count(), 2u);
}

TEST (HubRealtime, ProcessingAllocatesNothingWhileParametersChange)
{
    const auto signal = makeNoise (2, 48000 * 4, 0.8f, 11);
    HubRig rig (signal, 48000.0);
    juce::AudioBuffer<float> block (2, 512);
    juce::Random random (5);

    // Warm-up outside the count: lazily created framework state is not per-block work.
    rig.pullBlock (block);
    rig.hub().spectrum.timerCallback();

    std::size_t allocations = 0;

    for (int i = 0; i < 5000; ++i)
    {
        // Parameter changes come from the message thread between blocks; their own
        // cost is not the audio thread's, so they stay outside the count.
        if (i % 7 == 0)
        {
            rig.hub().setVolume (random.nextFloat());
            rig.hub().setLowPassCutoff (1.0f + random.nextFloat() * 19999.0f);
            rig.hub().setStereoWidth ((float) random.nextInt (21) * 0.1f);
        }

        if (i % 300 == 0)
            rig.transport().setPosition (0.0);

        // The spectrum's options, set and shown on the message thread, change nothing the
        // audio thread does: each in turn, its frame shown outside the count.
        if (i % 500 == 0)
        {
            using Options = SpectrumComponent::Options;
            Options options;
            options.channel = (Options::Channel) ((i / 500) % 5);
            options.level = (i / 500) % 2 == 0 ? Options::Level::dbfs : Options::Level::bin;
            options.points = SpectrumComponent::transformSizes[(size_t) (i / 500) % 4];
            options.slopeDbPerOctave = (i / 500) % 3 == 0 ? 3.0f : 0.0f;
            options.spectrogram = (i / 500) % 2 == 1;
            rig.hub().spectrum.setOptions (options);
            rig.hub().spectrum.timerCallback();
        }

        ScopedAllocationCounter counter;
        // The output has what it holds rendered again after a change, on the render
        // thread: the filters' rebuild and the blocks rendered again are counted too.
        if (i % 7 == 0 && i > 100)
            rig.hub().renderAgain (0.0, 1 + random.nextInt (40));
        rig.pullBlock (block);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (HubRealtime, CoefficientUpdatesReuseTheirStorage)
{
    HubRig rig (makeNoise (2, 4096, 0.5f, 1), 44100.0);
    rig.hub().setLowPassCutoff (500.0f);

    ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        rig.hub().setLowPassCutoff (100.0f + (float) i * 100.0f);

    EXPECT_EQ (counter.count(), 0u);
}
} // namespace
