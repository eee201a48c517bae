// Run under ThreadSanitizer by scripts/test: the audio pull on its own thread, the
// slider setters and the displays' timers on the message thread, as in the program.
#include "support/HubRig.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace lumetra::test;

namespace
{
TEST (HubConcurrency, AudioPullSettersAndDisplayTimersRunTogetherCleanly)
{
    const auto signal = makeNoise (2, 48000 * 10, 0.9f, 21);
    HubRig rig (signal, 48000.0);
    auto& hub = rig.hub();

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<bool> allFinite { true };

    // Audio thread: pulls blocks as the device callback would.
    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> block (2, 512);

        while (running.load())
        {
            rig.pullBlock (block);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (block.getSample (c, i)))
                        allFinite = false;

            if (++blocks % 500 == 0)
                rig.transport().setPosition (0.0);
        } });

    // Message thread: the slider handlers' setters and the displays' timers, reading what
    // the audio thread publishes.
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int frames = 0;
    juce::Random random (9);

    while (juce::Time::getMillisecondCounter() < end)
    {
        for (int i = 0; i < 20; ++i)
        {
            hub.setVolume (random.nextFloat());
            hub.setLowPassCutoff (random.nextFloat() * 20000.0f);
            hub.setStereoWidth ((float) random.nextInt (21) * 0.1f);
        }

        const auto levelsBefore = hub.spectrum.spectrumLevels;
        hub.spectrum.timerCallback();
        if (hub.spectrum.spectrumLevels != levelsBefore)
            ++frames;

        for (auto* meter : { &hub.peakMeterLeft, &hub.peakMeterRight, &hub.rmsMeterLeft, &hub.rmsMeterRight })
            meter->timerCallback();
        hub.correlationMeter.timerCallback();

        for (auto* meter : { &hub.peakMeterLeft, &hub.peakMeterRight, &hub.rmsMeterLeft, &hub.rmsMeterRight })
        {
            const float db = meter->levelDb.load();
            EXPECT_TRUE (std::isfinite (db) && db >= -100.0f) << db;
        }

        const float r = hub.correlationMeter.correlation.load();
        EXPECT_TRUE (r >= -1.0f && r <= 1.0f) << r;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    running = false;
    audio.join();

    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (frames, 10);
}

// A failed load detaches the transport from a hub the device may still be pulling, then
// deletes it: once detachInput returns, no block may touch the transport again.
TEST (HubConcurrency, DetachingTheTransportWhileBlocksArePulledLeavesItAlone)
{
    const auto signal = makeNoise (2, 48000, 0.5f, 5);

    for (int round = 0; round < 20; ++round)
    {
        juce::AudioBuffer<float> signalCopy (signal);
        juce::MemoryAudioSource memory (signalCopy, false, true);
        auto transport = std::make_unique<juce::AudioTransportSource>();
        transport->setSource (&memory);
        DSPAudioBlocks hub (transport.get());
        hub.prepareToPlay (256, 48000.0);
        transport->start();

        std::atomic<bool> running { true };
        std::atomic<int> pulled { 0 };
        std::thread audio ([&]
                           {
            juce::AudioBuffer<float> block (2, 256);
            while (running.load())
            {
                hub.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
                ++pulled;
            } });

        while (pulled.load() < 5 + round)
            std::this_thread::yield();

        hub.detachInput();
        // What the transport's pull touches is gone the moment detachInput returns.
        transport->setSource (nullptr);
        transport.reset();

        const int after = pulled.load();
        while (pulled.load() < after + 5)
            std::this_thread::yield();

        running = false;
        audio.join();
        hub.releaseResources();
    }
}
} // namespace
