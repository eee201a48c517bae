// Run under ThreadSanitizer by scripts/test: the audio pull, the slider setters
// and the displays' timers each on their own thread, as in the program.
#include "support/HubRig.h"
#include "support/TestAudio.h"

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

    // Slider handlers: the three setters, hammered from a thread of their own.
    std::thread sliders ([&]
                         {
        juce::Random random (9);

        while (running.load())
        {
            hub.setVolume (random.nextFloat());
            hub.setLowPassCutoff (random.nextFloat() * 20000.0f);
            hub.setStereoWidth ((float) random.nextInt (21) * 0.1f);
            std::this_thread::yield();
        } });

    // Message thread: the displays' timers, reading what the audio thread publishes.
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int frames = 0;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (hub.spectrum.blockReady.load (std::memory_order_acquire))
            ++frames;

        hub.spectrum.timerCallback();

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
    sliders.join();

    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (frames, 10);
}
} // namespace
