// Hundreds of load / play / seek / stop cycles over valid and broken files, with
// the controls moving in between, while the device pulls audio as fast as it can.
// Run in every build: the sanitizer build adds LeakSanitizer, and JUCE's leak
// detector fails any build's run.
#include "support/AlsaTestDevice.h"
#include "support/MessageLoop.h"
#include "support/PanelDriver.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lumetra::test;

namespace
{
/** Reads what the device plays through a FIFO as it comes, keeping only what the
    checks need: the unpaced file sink would otherwise write gigabytes. */
class CaptureChecker
{
public:
    explicit CaptureChecker (const juce::File& fifo)
    {
        mkfifo (fifo.getFullPathName().toRawUTF8(), 0600);
        reader = std::thread ([this, path = fifo.getFullPathName().toStdString()]
                              {
            const int fd = open (path.c_str(), O_RDONLY);
            float buffer[4096];

            for (;;)
            {
                const auto got = read (fd, buffer, sizeof (buffer));
                if (got <= 0)
                    break;

                for (size_t i = 0; i < (size_t) got / sizeof (float); ++i)
                {
                    const float v = buffer[i];
                    if (! std::isfinite (v))
                    {
                        ++nonFinite;
                        continue;
                    }

                    peak = std::max (peak.load(), std::abs (v));

                    if (std::abs (v) > 1.0f)
                        ++outOfRange;
                    else if (v != 0.0f)
                        ++sounding;
                }

                samples += (long) ((size_t) got / sizeof (float));
            }

            close (fd); });
    }

    ~CaptureChecker() { reader.join(); }

    std::atomic<long> samples { 0 }, sounding { 0 }, nonFinite { 0 }, outOfRange { 0 };
    std::atomic<float> peak { 0.0f };

private:
    std::thread reader;
};

TEST (PanelStress, TwoHundredCyclesOfValidAndBrokenFiles)
{
    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    CaptureChecker capture (device.captureFile());
    TempFolder folder;

    // Valid files stay at 0.1: the widest stereo doubles the side signal, and a jump
    // of the cutoff (1 Hz to 20 kHz, say) while the filter holds its state rings it
    // for a few samples at up to several times the level; together they stay below 1.
    const auto wav = writeWav (folder.file ("a.wav"), makeSine (2, 22050, 440.0, 44100.0, 0.1f, 1.0), 44100.0);
    const auto mono48 = writeWav (folder.file ("b.wav"), makeNoise (1, 24000, 0.1f, 5), 48000.0);
    const std::vector<std::pair<juce::File, bool>> files {
        { wav, true },
        { convertWith (mono48, folder.file ("b.flac")), true },
        { folder.file ("broken.wav").replaceWithText ("not audio") ? folder.file ("broken.wav") : juce::File(), false },
        { convertWith (wav, folder.file ("c.mp3")), true },
        { folder.file ("missing.wav"), false },
        { convertWith (wav, folder.file ("d.aiff")), true },
        { [&]
          { const auto f = folder.file ("empty.flac"); f.create(); return f; }(),
          false },
    };

    juce::Random random (77);
    int loads = 0, alerts = 0;

    {
        PanelDriver user;
        ASSERT_NE (user.panel->deviceManager.getCurrentAudioDevice(), nullptr);

        for (int cycle = 0; cycle < 200; ++cycle)
        {
            const auto& [file, valid] = files[(size_t) cycle % files.size()];
            const bool loaded = user.load (file);
            ASSERT_EQ (loaded, valid) << cycle << " " << file.getFileName();

            if (! loaded)
            {
                // The alert path: the box shows, nothing is loaded, Play does nothing.
                ASSERT_TRUE (pumpUntil ([]
                                        { return findAlert() != nullptr; },
                                        2000))
                    << cycle;
                EXPECT_EQ (user.panel->transportSource, nullptr);
                user.panel->playButtonClicked();
                EXPECT_FALSE (user.panel->isPlaying);
                ++alerts;
                continue;
            }

            ++loads;
            user.panel->volumeSlider.setValue (random.nextInt (101));
            user.panel->lowPassSlider.setValue (random.nextInt (20001));
            user.panel->stereoWidthSlider.setValue (random.nextInt (21) * 0.1);
            user.panel->playButtonClicked();
            pump (random.nextInt (15));
            user.dragOverviewTo (random.nextInt (800) - 30);
            pump (random.nextInt (15));

            if (random.nextBool())
                user.panel->playButtonClicked(); // stop, or start again after the end
        }
    }

    // The panel is gone and the device closed: the capture is complete.
    pump (50);
    EXPECT_EQ (loads + alerts, 200);
    EXPECT_GT (capture.samples.load(), 0);
    EXPECT_GT (capture.sounding.load(), 0);
    EXPECT_EQ (capture.nonFinite.load(), 0);
    EXPECT_EQ (capture.outOfRange.load(), 0);
    RecordProperty ("cycles", loads + alerts);
    std::cout << "captured " << capture.samples.load() << " samples, peak " << capture.peak.load() << std::endl;
}
} // namespace
