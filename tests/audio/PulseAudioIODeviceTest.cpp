// The sound server as the default output: chosen where a server runs, the
// framework's default device where none does, every block heard as written and in
// real time, a stall of the server shorter than the queue costs nothing, and a server
// that stops answering never hangs the program.
#include "support/AlsaTestDevice.h"
#include "support/PulseTestDevice.h"

#include "audio/OutputQueue.h"
#include "audio/PulseAudioIODevice.h"
#include "audio/PulseAudioIODeviceType.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
/** Writes a constant level per channel and counts the blocks (device thread). */
struct ConstantOutput : juce::AudioIODeviceCallback
{
    static constexpr float left = 0.25f, right = -0.5f;

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::fill (outputs[c], c == 0 ? left : right, numSamples);
        blocks += 1;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 };
};

/** A test server, and the default output playing a ConstantOutput into it. */
class PulseAudioOutputPlaying : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (pulse.isRunning());
        ASSERT_EQ (PulseAudioIODeviceType::initialiseDefaultOutput (manager), "");
        manager.addAudioCallback (&output);
    }

    void TearDown() override { manager.removeAudioCallback (&output); }

    /** The whole server stops, as its main thread did under load: nothing asks for data
        and nothing is written meanwhile. The null sink catches up on what it missed at
        once, from the queue alone (the test's sink runs at 10 ms, as a low-latency sink would). */
    void stallTheServer()
    {
        constexpr int stallMs = 300;
        static_assert (stallMs < PulseAudioIODevice::queuedAudioMs - 4 * 512 * 1000 / 44100);
        pulse.freezeServer (true);
        juce::Thread::sleep (stallMs);
        pulse.freezeServer (false);
    }

    static void expectEveryRecordedSampleSounds (const juce::AudioBuffer<float>& recording)
    {
        const int first = firstSoundAt (recording);
        ASSERT_GE (first, 0);
        ASSERT_GT (recording.getNumSamples() - first, 2 * 44100);
        int silent = 0;
        for (int i = first; i < recording.getNumSamples(); ++i)
            silent += recording.getSample (0, i) != ConstantOutput::left;
        EXPECT_EQ (silent, 0);
    }

    PulseTestDevice pulse;
    juce::AudioDeviceManager manager;
    ConstantOutput output;
};
} // namespace

TEST (PulseAudioOutput, IsTheDefaultWhereAServerRunsAndPlaysEveryBlockAsWrittenInRealTime)
{
    PulseTestDevice pulse;
    ASSERT_TRUE (pulse.isRunning());

    juce::AudioDeviceManager manager;
    EXPECT_EQ (PulseAudioIODeviceType::initialiseDefaultOutput (manager), "");
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "PulseAudio");
    EXPECT_EQ (device->getCurrentSampleRate(), PulseTestDevice::sampleRate); // the server's own rate
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 512);
    EXPECT_EQ (device->getActiveOutputChannels().toInteger(), 3);

    ConstantOutput output;
    manager.addAudioCallback (&output);
    juce::Thread::sleep (2500); // the null sink starts pulling a moment after a stream connects
    const int blocksBefore = output.blocks;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    pulse.startRecording (3.0);
    const auto recording = pulse.finishRecording();
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const double rendered = (output.blocks - blocksBefore) * 512 / PulseTestDevice::sampleRate;
    manager.removeAudioCallback (&output);

    // Paced by the server: as much audio as time passed, not as fast as it can.
    EXPECT_NEAR (rendered, elapsed, 0.3);

    const int first = firstSoundAt (recording);
    ASSERT_GE (first, 0);
    ASSERT_GT (recording.getNumSamples() - first, 44100);
    int wrong = 0;
    for (int i = first; i < recording.getNumSamples(); ++i)
        wrong += recording.getSample (0, i) != ConstantOutput::left || recording.getSample (1, i) != ConstantOutput::right;
    EXPECT_EQ (wrong, 0);
}

TEST_F (PulseAudioOutputPlaying, AStallOfTheServerShorterThanTheQueueCostsNoSound)
{
    juce::Thread::sleep (2500);
    pulse.startRecording (3.0);
    juce::Thread::sleep (1000);
    stallTheServer();
    expectEveryRecordedSampleSounds (pulse.finishRecording());
}

TEST_F (PulseAudioOutputPlaying, AStallRightAfterADropCostsNoSoundEither)
{
    // After a drop the server holds only what it asked for since: the whole queue again
    // within a moment, or a stall just after a seek would be heard.
    juce::Thread::sleep (2500);
    OutputQueue (manager).replaceQueuedSound ([] {});
    juce::Thread::sleep (100);
    pulse.startRecording (3.0);
    juce::Thread::sleep (100);
    stallTheServer();
    expectEveryRecordedSampleSounds (pulse.finishRecording());
}

namespace
{
/** Counts its samples on the left channel; a drop's change starts a second count, told
    apart by the right channel (device thread, or the change under the device's lock). */
struct CountingOutput : juce::AudioIODeviceCallback
{
    static constexpr float step = 1.0e-6f;
    static constexpr float firstCount = 0.5f, secondCount = -0.5f;

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numSamples; ++i, ++counted)
        {
            outputs[0][i] = silent ? 0.0f : (float) counted * step;
            if (numOutputs > 1)
                outputs[1][i] = silent ? 0.0f : second ? secondCount
                                                       : firstCount;
        }
        blocks += 1;
        if (watched != nullptr && watched->isPausedWhileIdle())
            blocksWhilePaused += 1;
    }

    void startSecondCount()
    {
        second = true;
        silent = false;
        counted = 0;
    }

    /** What a Stop does: silence from the next block on. */
    void fallSilent() { silent = true; }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    int counted = 0;
    bool second = false;
    bool silent = false;
    std::atomic<int> blocks { 0 };
    // Blocks rendered while this device said it was paused.
    const PulseAudioIODevice* watched = nullptr;
    std::atomic<int> blocksWhilePaused { 0 };
};

/** Where the second count starts in a recording, or -1. */
int secondCountStart (const juce::AudioBuffer<float>& recording)
{
    for (int i = 0; i < recording.getNumSamples(); ++i)
        if (recording.getSample (1, i) == CountingOutput::secondCount)
            return i;
    return -1;
}

/** Samples from `from` on that are not the second count, from its first sample on, unbroken. */
int notTheSecondCountFrom (const juce::AudioBuffer<float>& recording, int from)
{
    int wrong = 0;
    for (int i = from; i < recording.getNumSamples(); ++i)
        wrong += recording.getSample (0, i) != (float) (i - from) * CountingOutput::step
                 || recording.getSample (1, i) != CountingOutput::secondCount;
    return wrong;
}
} // namespace

TEST_F (PulseAudioOutputPlaying, ADropReplacesTheQueuedSoundFromItsFirstSampleOnNothingOldAfterIt)
{
    manager.removeAudioCallback (&output);
    CountingOutput counting;
    manager.addAudioCallback (&counting);
    juce::Thread::sleep (2500);

    pulse.startRecording (2.0);
    juce::Thread::sleep (700);
    OutputQueue (manager).replaceQueuedSound ([&]
                                             { counting.startSecondCount(); });
    const auto recording = pulse.finishRecording();
    manager.removeAudioCallback (&counting);

    const int switchedAt = secondCountStart (recording);
    ASSERT_GT (switchedAt, 0) << "the second count was never heard";
    ASSERT_GT (recording.getNumSamples() - switchedAt, 44100 / 2);

    // The old count runs on unbroken up to the switch; the new one starts at its first
    // sample and runs on unbroken, with nothing of the old between or after.
    const int firstOld = juce::roundToInt (recording.getSample (0, 0) / CountingOutput::step);
    int wrong = 0;
    for (int i = 0; i < recording.getNumSamples(); ++i)
    {
        const bool isNew = i >= switchedAt;
        const auto expected = (float) (isNew ? i - switchedAt : firstOld + i) * CountingOutput::step;
        wrong += recording.getSample (0, i) != expected
                 || recording.getSample (1, i) != (isNew ? CountingOutput::secondCount : CountingOutput::firstCount);
    }
    EXPECT_EQ (wrong, 0);
}

TEST_F (PulseAudioOutputPlaying, IdlePausesOnlyOnceTheQueueIsHeardAndADropResumesFromTheFirstSample)
{
    manager.removeAudioCallback (&output);
    CountingOutput counting;
    manager.addAudioCallback (&counting);
    auto* device = PulseAudioIODeviceType::findDevice (manager.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    counting.watched = device;
    juce::Thread::sleep (2500);

    pulse.startRecording (3.0);
    juce::Thread::sleep (300);

    // A Stop: silence at once, and nothing to play until the next drop.
    OutputQueue (manager).replaceQueuedSound ([&]
                                             { counting.fallSilent(); });
    OutputQueue (manager).pauseOnceDrained();
    const auto asked = juce::Time::getMillisecondCounterHiRes();
    while (! device->isPausedWhileIdle() && juce::Time::getMillisecondCounterHiRes() < asked + 3000.0)
        juce::Thread::sleep (5);
    ASSERT_TRUE (device->isPausedWhileIdle());
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - asked, 0.9 * PulseAudioIODevice::queuedAudioMs)
        << "paused before what the server held was heard";

    // Paused, the server reads nothing and nothing is rendered: not what it asked for
    // before the pause reached it (up to a request's four blocks, which went through the
    // chain right after the pause was reported), nor anything after.
    juce::Thread::sleep (400);
    EXPECT_TRUE (pulse.playbackIsCorked());
    EXPECT_EQ (counting.blocksWhilePaused, 0);

    // A Play: the stream resumes with the new sound, from its first sample on.
    OutputQueue (manager).replaceQueuedSound ([&]
                                             { counting.startSecondCount(); });
    const auto recording = pulse.finishRecording();
    manager.removeAudioCallback (&counting);
    EXPECT_FALSE (device->isPausedWhileIdle());

    const int resumedAt = secondCountStart (recording);
    ASSERT_GT (resumedAt, 0) << "nothing was heard after the resume";
    ASSERT_GT (recording.getNumSamples() - resumedAt, 44100 / 2);
    EXPECT_EQ (notTheSecondCountFrom (recording, resumedAt), 0);
}

TEST_F (PulseAudioOutputPlaying, ReopensWithAnotherRateAndBlockSizeAndPlays)
{
    auto setup = manager.getAudioDeviceSetup();
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "PulseAudio");
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);

    // Heard through the server's conversion to the sink's 44.1 kHz: the constant stays.
    juce::Thread::sleep (2500);
    pulse.startRecording (2.0);
    const auto recording = pulse.finishRecording();
    const int first = firstSoundAt (recording);
    ASSERT_GE (first, 0) << "nothing was heard after re-opening";
    ASSERT_GT (recording.getNumSamples() - first, 44100);
    const int middle = first + (recording.getNumSamples() - first) / 2;
    EXPECT_NEAR (recording.getSample (0, middle), ConstantOutput::left, 1e-3);
    EXPECT_NEAR (recording.getSample (1, middle), ConstantOutput::right, 1e-3);
}

TEST (PulseAudioOutput, AServerSilentAtStartHoldsNothingUpAndIsPlayedOnceItAnswers)
{
    PulseTestDevice pulse;
    ASSERT_TRUE (pulse.isRunning());
    pulse.freezeServer (true); // takes the connection, says nothing

    juce::AudioDeviceManager manager;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (PulseAudioIODeviceType::initialiseDefaultOutput (manager), "");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, PulseAudioIODevice::probeTimeoutMs + 700.0);
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDevice()->getTypeName(), "PulseAudio");

    ConstantOutput output;
    manager.addAudioCallback (&output);
    juce::Thread::sleep (500);
    EXPECT_EQ (output.blocks.load(), 0) << "blocks rendered for a server that takes nothing";

    // Once it answers, its stream connects and plays what is rendered, no reopening.
    pulse.freezeServer (false);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (output.blocks.load() == 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (50);
    ASSERT_GT (output.blocks.load(), 0) << "the stream never connected";

    juce::Thread::sleep (1000);
    pulse.startRecording (1.5);
    const auto recording = pulse.finishRecording();
    manager.removeAudioCallback (&output);
    const int first = firstSoundAt (recording);
    ASSERT_GE (first, 0);
    EXPECT_NEAR (recording.getSample (0, recording.getNumSamples() - 1), ConstantOutput::left, 1e-3);

    // A close while a server hangs does not wait for it either.
    pulse.freezeServer (true);
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    manager.closeAudioDevice();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closing, 1000.0);
    pulse.freezeServer (false);
}

TEST (PulseAudioOutput, WithoutAServerTheFrameworksDefaultDeviceOpens)
{
    AlsaTestDevice alsa { AlsaTestDevice::Kind::fileSink };

    PulseAudioIODeviceType type;
    type.scanForDevices();
    EXPECT_TRUE (type.getDeviceNames (false).isEmpty());

    juce::AudioDeviceManager manager;
    EXPECT_EQ (PulseAudioIODeviceType::initialiseDefaultOutput (manager), "");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDevice()->getTypeName(), "ALSA");
}

TEST_F (PulseAudioOutputPlaying, AServerThatStopsAnsweringStopsTheBlocksButNeverHangsTheClose)
{
    juce::Thread::sleep (500);

    pulse.freezeServer (true);
    juce::Thread::sleep (500); // what the server had room for is written by now
    const int blocksFrozen = output.blocks;
    juce::Thread::sleep (1000);
    EXPECT_LE (output.blocks - blocksFrozen, 1);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    manager.removeAudioCallback (&output);
    manager.closeAudioDevice();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);

    pulse.freezeServer (false);
}
