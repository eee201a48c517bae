// The panel with a real ALSA default device: a file sink that captures without
// real-time pacing, PulseAudio with a null sink for anything that depends on
// real time or on the exact samples played, and no device at all.
#include "support/AlsaTestDevice.h"
#include "support/CaseName.h"
#include "support/HubRig.h"
#include "support/PanelDriver.h"
#include "support/PulseTestDevice.h"
#include "support/TestSignals.h"

#include "dsp/LowPassCoefficients.h"

#include <gtest/gtest.h>

#include <complex>
#include <pthread.h>

using namespace lumetra::test;

namespace
{
struct FormatCase
{
    const char* name;
    const char* extension;
    double sampleRate;
    int channels;
    const char* ffmpegCodec = nullptr; // encoded by ffmpeg with this codec, else by sox or lame
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

/** A file of the given format made from a WAV, with the WAV's decoded samples. */
juce::File makeFile (TempFolder& folder, const FormatCase& c, const juce::AudioBuffer<float>& audio)
{
    const auto wav = writeWav (folder.file (juce::String (c.name) + "-source.wav"), audio, c.sampleRate);
    if (c.ffmpegCodec != nullptr)
    {
        const auto target = folder.file (juce::String (c.name) + c.extension);
        runCommand ({ "ffmpeg", "-v", "error", "-y", "-i", wav.getFullPathName(), "-c:a", c.ffmpegCodec, "-f",
                      juce::String (c.extension).substring (1), target.getFullPathName() });
        return target;
    }
    if (juce::String (c.extension) == ".wav")
        return wav;
    return convertWith (wav, folder.file (juce::String (c.name) + c.extension));
}

const FormatCase formats[] = {
    { "wav44Stereo", ".wav", 44100.0, 2 },
    { "wav48Mono", ".wav", 48000.0, 1 },
    { "aiff48Stereo", ".aiff", 48000.0, 2 },
    { "aiff44Mono", ".aiff", 44100.0, 1 },
    { "flac44Stereo", ".flac", 44100.0, 2 },
    { "flac48Mono", ".flac", 48000.0, 1 },
    { "mp344Stereo", ".mp3", 44100.0, 2 },
    { "mp348Mono", ".mp3", 48000.0, 1 },
    // Codecs inside WAV and AIFF-C: played at their own rate, not read as another format.
    { "imaAdpcmWav22Stereo", ".wav", 22050.0, 2, "adpcm_ima_wav" },
    { "ima4Aifc32Stereo", ".aiff", 32000.0, 2, "adpcm_ima_qt" },
};

/** Lossy codecs: MP3 has encoder delay and padding, ADPCM pads its last block. */
bool isMp3 (const FormatCase& c) { return juce::String (c.extension) == ".mp3"; }
bool isLossy (const FormatCase& c) { return isMp3 (c) || c.ffmpegCodec != nullptr; }

//==============================================================================
class FileSinkFormat : public ::testing::TestWithParam<FormatCase>
{
protected:
    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    TempFolder folder;
};

TEST_P (FileSinkFormat, LoadsWithItsLengthAndRateAndPlaysToTheEnd)
{
    const auto& c = GetParam();
    const int numSamples = (int) (c.sampleRate * 2.0);
    const auto file = makeFile (folder, c, makeSine (c.channels, numSamples, 440.0, c.sampleRate, 0.5f, 0.5));

    PanelDriver user;
    ASSERT_NE (user.panel->deviceManager.getCurrentAudioDevice(), nullptr);
    ASSERT_TRUE (user.load (file));

    auto& reader = *user.panel->reader;
    EXPECT_EQ (reader.sampleRate, c.sampleRate);
    EXPECT_EQ ((int) reader.numChannels, c.channels);
    EXPECT_NEAR ((double) reader.lengthInSamples, numSamples, isLossy (c) ? 3000.0 : 0.0);
    EXPECT_NEAR (user.panel->transportSource->getLengthInSeconds(), 2.0, isLossy (c) ? 0.07 : 1e-3);
    ASSERT_TRUE (user.waitForWaveform());
    EXPECT_NEAR (user.panel->thumbnailComponent.thumbnail.getTotalLength(), 2.0, isLossy (c) ? 0.07 : 1e-9);

    user.panel->playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return user.panel->isPlaying; },
                            2000));
    EXPECT_TRUE (showsStopFace (*user.panel));
    ASSERT_TRUE (user.waitUntilStopped());
    EXPECT_TRUE (showsPlayFace (*user.panel));
    EXPECT_EQ (user.position(), 0.0);
    EXPECT_FALSE (user.panel->transportSource->isPlaying());
}

INSTANTIATE_TEST_SUITE_P (Formats, FileSinkFormat, ::testing::ValuesIn (formats), CaseName());

//==============================================================================
class FileSinkPanel : public ::testing::Test
{
protected:
    FileSinkPanel()
    {
        // Long enough that unpaced playback is still running when checked.
        longFile = writeWav (folder.file ("long.wav"), makeSine (1, 44100 * 120, 220.0, 44100.0, 0.3f), 44100.0);
    }

    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    TempFolder folder;
    juce::File longFile;
};

TEST_F (FileSinkPanel, PlayStartsWhereTheOverviewPutThePositionUnlessPastTheEnd)
{
    PanelDriver user;
    ASSERT_TRUE (user.load (longFile));
    ASSERT_TRUE (user.waitForWaveform());

    // Dragged while stopped: Play carries on from there.
    user.dragOverviewTo (367);
    const double dragged = 367.0 / 735.0 * 120.0;
    EXPECT_NEAR (user.position(), dragged, 1e-3);
    user.panel->playButtonClicked();
    EXPECT_GE (user.position(), dragged - 1e-3);
    EXPECT_LT (user.position(), dragged + 30.0);

    // Stop rewinds; Play then starts from the beginning.
    user.panel->playButtonClicked();
    EXPECT_FALSE (user.panel->isPlaying);
    EXPECT_EQ (user.position(), 0.0);
    user.panel->playButtonClicked();
    EXPECT_LT (user.position(), 30.0);
    user.panel->stopPlayback();

    // Dragged past the right edge: kept at the end, so Play starts from the beginning.
    user.dragOverviewTo (800);
    EXPECT_EQ (user.position(), 120.0);
    user.panel->playButtonClicked();
    EXPECT_TRUE (user.panel->isPlaying);
    EXPECT_LT (user.position(), 30.0);
    user.panel->stopPlayback();

    // A click without movement does not seek.
    user.dragOverviewTo (100);
    const double before = user.position();
    auto& overview = user.panel->thumbnailComponent;
    const auto click = dragAt (overview, 600.0f, 80.0f);
    overview.mouseDown (click);
    overview.mouseUp (click);
    EXPECT_EQ (user.position(), before);
}

TEST_F (FileSinkPanel, LoadingTheSameFileAgainRebuildsTheChainButNotTheWaveform)
{
    PanelDriver user;
    ASSERT_TRUE (user.load (longFile));
    ASSERT_TRUE (user.waitForWaveform());
    user.panel->volumeSlider.setValue (30.0);
    user.panel->stereoWidthSlider.setValue (0.0);
    pump (30);

    ASSERT_TRUE (user.load (longFile));
    EXPECT_TRUE (user.panel->thumbnailComponent.thumbnail.isFullyLoaded()); // nothing read again
    EXPECT_EQ (user.panel->volumeSlider.getValue(), 100.0);
    EXPECT_NEAR (user.panel->stereoWidthSlider.getValue(), 1.0, 1e-7);
    EXPECT_EQ (user.panel->dspBlocks->processor.volume.getGainLinear(), 1.0f);
    EXPECT_EQ (user.panel->audioSourcePlayer.getCurrentSource(), user.panel->dspBlocks.get());
    EXPECT_EQ (user.position(), 0.0);
}

TEST_F (FileSinkPanel, ReadAheadIsOneSecondAtTheDeviceRate)
{
    PanelDriver user;
    ASSERT_TRUE (user.load (longFile));
    const double deviceRate = user.panel->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate();
    ASSERT_GT (deviceRate, 0.0);
    EXPECT_EQ (user.panel->thumbnailComponent.transportSource, user.panel->transportSource.get());
    EXPECT_EQ (user.panel->getThreadName(), "Audio Player Thread"); // the panel is the read-ahead thread

    // Stopped, the read-ahead thread fills the transport's buffer from the file: one
    // second at the device's rate. JUCE's buffering stops topping up within 512 samples
    // of its end and keeps 4 samples free, so the reader ends just short of it.
    auto readAhead = [&]
    { return user.panel->readerSource->getNextReadPosition(); };
    const auto full = (juce::int64) deviceRate - 4;
    ASSERT_TRUE (pumpUntil ([&]
                            { return readAhead() >= full - 512; },
                            10000))
        << "read ahead: " << readAhead();
    pump (300);
    EXPECT_LE (readAhead(), full); // and not a sample further
}

std::atomic<int> forks { 0 };

TEST_F (FileSinkPanel, TheChooserOpensOnceAndCancellingChangesNothing)
{
    // Every fork() of this process from here on is counted (posix_spawn is not a fork).
    static const int registered = pthread_atfork ([]
                                                  { ++forks; },
                                                  nullptr,
                                                  nullptr);
    ASSERT_EQ (registered, 0);
    const int forksBefore = forks;

    PanelDriver user;
    ASSERT_TRUE (user.load (longFile));
    user.panel->volumeSlider.setValue (70.0);
    pump (30);

    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    user.panel->openFileChooser();
    auto* chooser = user.panel->chooser.get();
    ASSERT_NE (chooser, nullptr);
    pump (100);
    const int windowsWithChooser = juce::Desktop::getInstance().getNumComponents();
    EXPECT_EQ (windowsWithChooser, windowsBefore + 1);

    user.panel->loadButton.triggerClick();
    pump (100);
    EXPECT_EQ (user.panel->chooser.get(), chooser);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsWithChooser);

    // Cancel the dialog as its Cancel button does.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            dialog->exitModalState (0);

    ASSERT_TRUE (pumpUntil ([&]
                            { return user.panel->chooser == nullptr; },
                            2000));
    EXPECT_NE (user.panel->readerSource, nullptr);
    EXPECT_EQ (user.panel->volumeSlider.getValue(), 70.0);
    EXPECT_EQ (findAlert(), nullptr);
    // Without a desktop's chooser installed, finding that out started no process.
    EXPECT_EQ (forks, forksBefore);
}

TEST (NoDevice, LoadsAndShowsTheWaveformWhilePlayOnlySwitchesTheFace)
{
    AlsaTestDevice device { AlsaTestDevice::Kind::none };
    TempFolder folder;
    const auto file = writeWav (folder.file ("tone.wav"), makeSine (2, 44100, 440.0, 44100.0, 0.5f), 44100.0);

    PanelDriver user;
    ASSERT_EQ (user.panel->deviceManager.getCurrentAudioDevice(), nullptr);
    ASSERT_TRUE (user.load (file));
    ASSERT_TRUE (user.waitForWaveform());
    EXPECT_EQ (user.panel->thumbnailComponent.transportSource, nullptr);
    EXPECT_EQ (user.panel->thumbnailComponent.currentPosition, 0.0);

    user.panel->playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return user.panel->isPlaying; },
                            2000));
    EXPECT_TRUE (showsStopFace (*user.panel));
    pump (200); // no end-of-file message ever comes
    EXPECT_TRUE (user.panel->isPlaying);
    user.panel->playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! user.panel->isPlaying; },
                            2000));
    EXPECT_TRUE (showsPlayFace (*user.panel));
}

//==============================================================================
// Real-time playback through PulseAudio: what reaches the device is checked sample by sample.
class PulsePanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (pulse.isRunning()) << "the test's PulseAudio server did not start";
    }

    /** Plays the loaded file while recording, and returns the recording. The null
        sink may take a second or two to start consuming, so recordings are generous
        and the tests align on the first sound rather than on the clock. */
    juce::AudioBuffer<float> playAndRecord (PanelDriver& user, double seconds)
    {
        startPlaying (user, seconds);
        return pulse.finishRecording();
    }

    void startPlaying (PanelDriver& user, double recordSeconds)
    {
        pulse.startRecording (recordSeconds);
        pump (300); // the recorder connects
        user.panel->playButtonClicked();
    }

    /** Pumps messages until the transport has played past the given position. */
    static bool playedPast (PanelDriver& user, double seconds)
    {
        return pumpUntil ([&]
                          { return user.position() > seconds; },
                          15000);
    }

    /** Past a position as heard: the displays show the sound once it is heard, which is
        the server's queue and sink latency later than it is played. */
    static bool heardPast (PanelDriver& user, double seconds)
    {
        return pumpUntil ([&]
                          { return user.panel->thumbnailComponent.getHeardPosition() > seconds; },
                          15000);
    }

    PulseTestDevice pulse;
    TempFolder folder;
};

class PulseFormat : public PulsePanel,
                    public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (PulseFormat, WhatReachesTheDeviceIsTheFilesAudio)
{
    const auto& c = GetParam();
    const int numSamples = (int) (c.sampleRate * 1.5);
    // Noise with a sine: broadband content that shows any gap, offset or wrong speed.
    auto audio = makeNoise (c.channels, numSamples, 0.3f, 17);
    audio.addFrom (0, 0, makeSine (1, numSamples, 1000.0, c.sampleRate, 0.3f), 0, 0, numSamples);
    const auto file = makeFile (folder, c, audio);

    PanelDriver user;
    ASSERT_TRUE (user.load (file));
    const auto captured = playAndRecord (user, 6.0);
    EXPECT_TRUE (user.waitUntilStopped (5000));

    const int start = firstSoundAt (captured);
    ASSERT_GE (start, 0) << "nothing was played";

    if (c.sampleRate != PulseTestDevice::sampleRate)
    {
        // Resampled: the sound lasts 1.5 s at the device rate, and the sine keeps its pitch.
        int end = captured.getNumSamples();
        while (end > start && std::abs (captured.getSample (0, end - 1)) < 1e-3f)
            --end;
        EXPECT_NEAR ((end - start) / PulseTestDevice::sampleRate, 1.5, isLossy (c) ? 0.08 : 0.01);

        // Over a whole number of periods (500 at 44.1 kHz) the projection isolates the sine.
        constexpr int n = 22050;
        double inPhase = 0, quadrature = 0;
        for (int i = 0; i < n; ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * 1000.0 * i / PulseTestDevice::sampleRate;
            inPhase += captured.getSample (0, start + 11025 + i) * std::sin (phase);
            quadrature += captured.getSample (0, start + 11025 + i) * std::cos (phase);
        }
        EXPECT_NEAR (std::sqrt (inPhase * inPhase + quadrature * quadrature) * 2.0 / n, 0.3, 0.02);
        return;
    }

    // Same rate: the samples are the decoded file through the 20 kHz low-pass.
    const auto decoded = readWholeFile (file);
    juce::AudioBuffer<float> stereo (2, decoded.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        stereo.copyFrom (ch, 0, decoded, juce::jmin (ch, decoded.getNumChannels() - 1), 0, decoded.getNumSamples());
    const auto expected = referenceLowPass (stereo, 20000.0f, 44100.0f);

    const int fileStart = firstSoundAt (expected);
    const int length = juce::jmin (expected.getNumSamples() - fileStart, captured.getNumSamples() - start) - 64;
    ASSERT_GT (length, numSamples / 2);

    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            worst = std::max (worst, std::abs (captured.getSample (ch, start + i) - expected.getSample (ch, fileStart + i)));

    EXPECT_LT (worst, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (Formats, PulseFormat,
                          ::testing::Values (formats[0], formats[2], formats[4], formats[6], formats[7], formats[8], formats[9]),
                          CaseName());

TEST_F (PulsePanel, DraggedPositionIsWherePlaybackStarts)
{
    const auto audio = makeNoise (2, 44100 * 4, 0.5f, 23);
    const auto file = writeWav (folder.file ("noise.wav"), audio, 44100.0, 32);

    PanelDriver user;
    ASSERT_TRUE (user.load (file));
    ASSERT_TRUE (user.waitForWaveform());
    user.dragOverviewTo (367);
    const int dragged = (int) (367.0 / 735.0 * 4.0 * 44100.0);

    const auto captured = playAndRecord (user, 4.5);
    user.panel->stopPlayback();

    const int start = firstSoundAt (captured);
    ASSERT_GE (start, 0);
    auto filtered = referenceLowPass (audio, 20000.0f, 44100.0f);
    juce::AudioBuffer<float> part (1, 4096);
    part.copyFrom (0, 0, captured, 0, start + 2048, 4096);
    const int found = findOffset (filtered, part, 4096, dragged - 4000, dragged + 8000);
    EXPECT_NEAR (found - 2048, dragged, 2);
}

TEST_F (PulsePanel, ASecondFileStopsTheFirstAtOnceWhileCancellingKeepsItPlaying)
{
    const auto first = writeWav (folder.file ("first.wav"), makeSine (2, 44100 * 10, 300.0, 44100.0, 0.5f), 44100.0);
    const auto second = writeWav (folder.file ("second.wav"), makeSine (2, 44100 * 10, 600.0, 44100.0, 0.5f), 44100.0);

    PanelDriver user;
    ASSERT_TRUE (user.load (first));
    startPlaying (user, 7.0);
    ASSERT_TRUE (playedPast (user, 0.5));

    user.panel->fileChooserFinished ({}); // cancelled
    EXPECT_TRUE (user.panel->isPlaying);
    EXPECT_TRUE (user.panel->transportSource->isPlaying());
    ASSERT_TRUE (playedPast (user, 1.2));

    const double heardBeforeLoad = user.panel->thumbnailComponent.getHeardPosition();
    ASSERT_TRUE (user.load (second));
    EXPECT_FALSE (user.panel->isPlaying);
    EXPECT_TRUE (showsPlayFace (*user.panel));
    EXPECT_EQ (user.position(), 0.0);
    const auto captured = pulse.finishRecording();

    // Sound until the load, then silence: the sound the server still held was dropped,
    // so what was heard ends where the overview's cursor showed it at the load.
    const int start = firstSoundAt (captured);
    ASSERT_GE (start, 0);
    int last = captured.getNumSamples() - 1;
    while (last > start && std::abs (captured.getSample (0, last)) < 1e-4f)
        --last;
    const double played = (last - start) / 44100.0;
    EXPECT_NEAR (played, heardBeforeLoad, 0.1);
}

//==============================================================================
struct ControlCase
{
    const char* name;
    std::function<void (AudioPlayerComponent&)> setControls;
    std::function<juce::AudioBuffer<float>()> signal;
    std::function<void (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& shaped)> check;
};

void PrintTo (const ControlCase& c, std::ostream* os) { *os << c.name; }

double rms (const juce::AudioBuffer<float>& audio, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += juce::square ((double) audio.getSample (channel, start + i));
    return std::sqrt (sum / length);
}

/** The steady middle of what was played, from its first sound. */
juce::AudioBuffer<float> steadyPart (const juce::AudioBuffer<float>& captured)
{
    const int start = firstSoundAt (captured);
    juce::AudioBuffer<float> part (2, 22050);
    if (start >= 0 && start + 11025 + 22050 <= captured.getNumSamples())
        for (int c = 0; c < 2; ++c)
            part.copyFrom (c, 0, captured, c, start + 11025, 22050);
    else
        part.clear();
    return part;
}

double lowPassGainAt (double frequency, float cutoff, float sampleRate)
{
    const auto k = computeLowPassCoefficients (cutoff, sampleRate);
    const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    const auto h = ((double) k[0] + (double) k[1] * z + (double) k[2] * z * z) / (1.0 + (double) k[4] * z + (double) k[5] * z * z);
    return std::abs (h);
}

class PulseControls : public PulsePanel,
                      public ::testing::WithParamInterface<ControlCase>
{
};

TEST_P (PulseControls, ShapeTheCapturedOutput)
{
    const auto& c = GetParam();
    const auto file = writeWav (folder.file ("signal.wav"), c.signal(), 44100.0, 32);

    juce::AudioBuffer<float> reference, shaped;
    for (bool withControls : { false, true })
    {
        PanelDriver user;
        ASSERT_TRUE (user.load (file));
        if (withControls)
        {
            c.setControls (*user.panel);
            pump (50);
        }
        startPlaying (user, 5.0);
        ASSERT_TRUE (playedPast (user, 1.5));
        user.panel->stopPlayback();
        (withControls ? shaped : reference) = steadyPart (pulse.finishRecording());
        user.panel->stopPlayback();
        pump (200);
    }

    ASSERT_GT (rms (reference, 0, 0, 22050), 0.01);
    c.check (reference, shaped);
}

INSTANTIATE_TEST_SUITE_P (
    Controls, PulseControls,
    ::testing::Values (
        ControlCase { "volumeHalf", [] (AudioPlayerComponent& p)
                      { p.volumeSlider.setValue (50.0); },
                      []
                      { return makeSine (2, 44100 * 2, 440.0, 44100.0, 0.6f, 0.7); },
                      [] (const auto& reference, const auto& shaped)
                      {
                          for (int ch = 0; ch < 2; ++ch)
                              EXPECT_NEAR (rms (shaped, ch, 0, 22050) / rms (reference, ch, 0, 22050), 0.5, 0.005);
                      } },
        ControlCase { "lowPass1kAt5k", [] (AudioPlayerComponent& p)
                      { p.lowPassSlider.setValue (1000.0); },
                      []
                      { return makeSine (2, 44100 * 2, 5000.0, 44100.0, 0.6f); },
                      [] (const auto& reference, const auto& shaped)
                      {
                          const double measured = juce::Decibels::gainToDecibels (rms (shaped, 0, 0, 22050) / rms (reference, 0, 0, 22050));
                          const double designed = juce::Decibels::gainToDecibels (lowPassGainAt (5000.0, 1000.0f, 44100.0f) / lowPassGainAt (5000.0, 20000.0f, 44100.0f));
                          EXPECT_NEAR (measured, designed, 1.0);
                          EXPECT_LT (measured, -20.0);
                      } },
        ControlCase { "widthZero", [] (AudioPlayerComponent& p)
                      { p.stereoWidthSlider.setValue (0.0); },
                      []
                      { return makeSine (2, 44100 * 2, 440.0, 44100.0, 0.6f, 1.3); },
                      [] (const auto& reference, const auto& shaped)
                      {
                          EXPECT_GT (rms (reference, 0, 0, 22050) - rms (reference, 1, 0, 22050) + 1.0, 0.0);
                          for (int i = 0; i < 22050; ++i)
                              ASSERT_EQ (shaped.getSample (0, i), shaped.getSample (1, i)) << i;
                      } }),
    CaseName());

//==============================================================================
TEST_F (PulsePanel, MetersAndCorrelationMatchWhatWasPlayed)
{
    // Left at -6 dB, right at -12 dB, 60 degrees apart: correlation cos(60) = 0.5.
    auto audio = makeSine (2, 44100 * 3, 441.0, 44100.0, 0.5f, juce::MathConstants<double>::pi / 3.0);
    audio.applyGain (1, 0, audio.getNumSamples(), 0.5f);
    const auto file = writeWav (folder.file ("meters.wav"), audio, 44100.0);

    PanelDriver user;
    ASSERT_TRUE (user.load (file));
    startPlaying (user, 5.0);
    ASSERT_TRUE (heardPast (user, 1.0));
    auto& hub = *user.panel->dspBlocks;
    const float peakLeft = hub.peakMeterLeft.levelDb, peakRight = hub.peakMeterRight.levelDb;
    const float rmsLeft = hub.rmsMeterLeft.levelDb, rmsRight = hub.rmsMeterRight.levelDb;
    const float correlation = hub.correlationMeter.correlation;
    const auto played = steadyPart (pulse.finishRecording());
    user.panel->stopPlayback();

    auto db = [] (double gain)
    { return juce::Decibels::gainToDecibels (gain, -100.0); };
    EXPECT_NEAR (peakLeft, db (played.getMagnitude (0, 0, 22050)), 0.1);
    EXPECT_NEAR (peakRight, db (played.getMagnitude (1, 0, 22050)), 0.1);
    EXPECT_NEAR (rmsLeft, db (rms (played, 0, 0, 22050)), 0.1);
    EXPECT_NEAR (rmsRight, db (rms (played, 1, 0, 22050)), 0.1);

    double lr = 0, ll = 0, rr = 0;
    for (int i = 0; i < 22050; ++i)
    {
        lr += played.getSample (0, i) * played.getSample (1, i);
        ll += juce::square (played.getSample (0, i));
        rr += juce::square (played.getSample (1, i));
    }
    EXPECT_NEAR (correlation, lr / std::sqrt (ll * rr), 0.02);
    EXPECT_NEAR (correlation, 0.5, 0.02);
}
} // namespace

//==============================================================================
// A sink at 48 kHz behind a server whose default rate stays 44.1 kHz (a server's default
// need not be its sink's): the stream runs at the sink's rate, so the server converts
// nothing, and a file at another rate is converted by the player without a trace.
namespace
{
struct SinkRateCase
{
    const char* name;
    double fileRate;
    std::vector<double> frequencies;
};

void PrintTo (const SinkRateCase& c, std::ostream* os) { *os << c.name; }

const SinkRateCase sinkRateCases[] = {
    { "cd", 44100.0, { 1000.0, 9000.0, 15000.0, 19000.0 } },
    { "rate8k", 8000.0, { 1000.0, 3000.0 } },
    { "rate96k", 96000.0, { 1000.0, 19000.0 } },
    { "sinkRate", 48000.0, { 1000.0, 19000.0 } },
};

constexpr double sinkRate = 48000.0;
} // namespace

class PulseSinkAt48k : public ::testing::TestWithParam<SinkRateCase>
{
};

TEST_P (PulseSinkAt48k, EachToneHasTheLowPasssLevelWithNothingElseAround)
{
    const auto& c = GetParam();
    PulseTestDevice pulse (sinkRate);
    ASSERT_TRUE (pulse.isRunning()) << "the test's PulseAudio server did not start";
    TempFolder folder;

    // Half-second tones 0.1 s apart, in float: the file adds no noise of its own.
    const auto segment = (int) (0.6 * c.fileRate), toneLength = (int) (0.5 * c.fileRate);
    juce::AudioBuffer<float> audio (2, segment * (int) c.frequencies.size());
    audio.clear();
    for (size_t k = 0; k < c.frequencies.size(); ++k)
        audio.copyFrom (0, (int) k * segment, makeSine (1, toneLength, c.frequencies[k], c.fileRate, 0.5f), 0, 0, toneLength);
    audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    const auto file = writeWav (folder.file ("tones.wav"), audio, c.fileRate, 32);

    PanelDriver user;
    ASSERT_TRUE (user.load (file));
    ASSERT_NE (user.panel->deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (user.panel->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), sinkRate);
    EXPECT_EQ (user.panel->rateConverter->isConverting(), c.fileRate != sinkRate);
    EXPECT_NEAR (user.panel->transportSource->getLengthInSeconds(), 0.6 * (double) c.frequencies.size(), 1.0e-4);

    pulse.startRecording (2.0 + 0.6 * (double) c.frequencies.size());
    pump (300); // the recorder connects
    user.panel->playButtonClicked();
    const auto captured = pulse.finishRecording();
    EXPECT_TRUE (user.waitUntilStopped (5000));

    const auto start = firstSoundAt (captured);
    ASSERT_GE (start, 0) << "nothing was played";

    if (c.fileRate == sinkRate)
    {
        // Nothing converts: the samples are the file's through the chain's low-pass.
        const auto expected = referenceLowPass (audio, 20000.0f, (float) sinkRate);
        const auto fileStart = firstSoundAt (expected);
        const auto length = juce::jmin (expected.getNumSamples() - fileStart, captured.getNumSamples() - start);
        ASSERT_GT (length, audio.getNumSamples() - (int) sinkRate / 5);

        float worst = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, std::abs (captured.getSample (channel, start + i) - expected.getSample (channel, fileStart + i)));
        EXPECT_LT (worst, 1.0e-6f);
    }

    for (size_t k = 0; k < c.frequencies.size(); ++k)
    {
        const auto frequency = c.frequencies[k];
        SCOPED_TRACE (juce::String (frequency) + " Hz");

        // What the chain's own low-pass makes of the tone at the sink's rate.
        const auto ideal = referenceLowPass (makeSine (2, (int) sinkRate / 2, frequency, sinkRate, 0.5f), 20000.0f, (float) sinkRate);
        const auto expected = fitTone (ideal.getReadPointer (0), 4800, 14400, frequency, sinkRate).amplitude;

        // The middle of the tone, away from its abrupt start and end.
        const auto from = start + (int) ((0.6 * (double) k + 0.1) * sinkRate);
        ASSERT_LT (from + 14400, captured.getNumSamples()) << "the recording is too short";
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto fit = fitTone (captured.getReadPointer (channel), from, 14400, frequency, sinkRate);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (fit.amplitude / expected), 0.0, 0.1) << "channel " << channel;
            EXPECT_LT (fit.residualDb, -110.0) << "channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (FileRates, PulseSinkAt48k, ::testing::ValuesIn (sinkRateCases), CaseName());
