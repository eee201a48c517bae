// Files that are broken, hostile or gone must end in the alert (or, where they
// still hold audio, in a clean load), never in a crash. scripts/test also runs
// this table under AddressSanitizer and UndefinedBehaviorSanitizer.
#include "support/AlsaTestDevice.h"
#include "support/MessageLoop.h"
#include "support/PanelDriver.h"
#include "support/PanelProbe.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace lumetra::test;

namespace
{
enum class Outcome
{
    alert, // loadAudioURL fails: alert, nothing loaded, the rest untouched
    cleanLoad // loads, plays what it holds and ends by itself
};

struct BadInput
{
    const char* name;
    Outcome outcome;
    std::function<juce::File (TempFolder&)> make;
};

void PrintTo (const BadInput& c, std::ostream* os) { *os << c.name; }

juce::File randomBytes (TempFolder& folder, const char* name)
{
    juce::Random random (juce::String (name).hashCode());
    juce::MemoryBlock data (64 * 1024);
    random.fillBitsRandomly (data.getData(), data.getSize());
    const auto file = folder.file (name);
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

juce::File validWav (TempFolder& folder, const char* name, int numSamples = 44100)
{
    return writeWav (folder.file (name), makeSine (2, numSamples, 330.0, 44100.0, 0.5f), 44100.0);
}

juce::File truncated (const juce::File& file, double keepFraction)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    file.replaceWithData (data.getData(), (size_t) ((double) data.getSize() * keepFraction));
    return file;
}

juce::File keptFuzzerInput (TempFolder& folder, const char* kept, const char* name)
{
    const auto file = folder.file (name);
    juce::File (LUMETRA_FUZZ_REGRESSIONS).getChildFile (kept).copyFileTo (file);
    return file;
}

// Valid MARK and COMT chunks, as JUCE's writer makes them.
juce::File aiffWithMarkersAndComments (const juce::File& file)
{
    juce::StringPairArray metadata;
    metadata.set ("NumCuePoints", "3");
    metadata.set ("NumCueLabels", "3");
    metadata.set ("NumCueNotes", "3");
    for (int i = 0; i < 3; ++i)
    {
        const juce::String cue ("Cue" + juce::String (i)), label ("CueLabel" + juce::String (i)), note ("CueNote" + juce::String (i));
        metadata.set (cue + "Identifier", juce::String (i + 1));
        metadata.set (cue + "Offset", juce::String (i * 10000));
        metadata.set (label + "Identifier", juce::String (i + 1));
        metadata.set (label + "Text", "marker " + juce::String (i));
        metadata.set (note + "Identifier", juce::String (i + 1));
        metadata.set (note + "TimeStamp", "0");
        metadata.set (note + "Text", i == 1 ? juce::String() : "a note");
    }

    juce::AiffAudioFormat aiff;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (stream.get(), 44100.0, 2, 16, metadata, 0));
    stream.release();
    const auto audio = makeSine (2, 44100, 330.0, 44100.0, 0.5f);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

const BadInput badInputs[] = {
    { "randomBytesWav", Outcome::alert, [] (TempFolder& f)
      { return randomBytes (f, "noise.wav"); } },
    { "randomBytesMp3", Outcome::alert, [] (TempFolder& f)
      { return randomBytes (f, "noise.mp3"); } },
    { "randomBytesFlac", Outcome::alert, [] (TempFolder& f)
      { return randomBytes (f, "noise.flac"); } },
    { "randomBytesAiff", Outcome::alert, [] (TempFolder& f)
      { return randomBytes (f, "noise.aiff"); } },
    { "textNamedWav", Outcome::alert, [] (TempFolder& f)
      {
         const auto file = f.file ("notes.wav");
         file.replaceWithText ("These are not the samples you are looking for.\n");
         return file; } },
    { "emptyFile", Outcome::alert, [] (TempFolder& f)
      {
         const auto file = f.file ("empty.wav");
         file.create();
         return file; } },
    { "removedAfterChoosing", Outcome::alert, [] (TempFolder& f)
      {
         const auto file = validWav (f, "gone.wav");
         file.deleteFile();
         return file; } },
    { "wavDeclaringMoreDataThanItHolds", Outcome::cleanLoad, [] (TempFolder& f)
      {
         // A 1 s file cut to a quarter: its header still declares the whole second.
         return truncated (validWav (f, "short.wav"), 0.25); } },
    { "truncatedFlac", Outcome::cleanLoad, [] (TempFolder& f)
      { return truncated (convertWith (validWav (f, "source.wav"), f.file ("cut.flac")), 0.5); } },
    { "truncatedMp3", Outcome::cleanLoad, [] (TempFolder& f)
      { return truncated (convertWith (validWav (f, "source.wav"), f.file ("cut.mp3")), 0.5); } },
    // Inputs the fuzzer found crashing JUCE's readers: the FLAC one is refused before a
    // reader sees it; the MP3 one, from the decoder this player no longer uses, is
    // refused by libmpg123.
    { "flacWithASecondStreamInfo", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "flac-second-streaminfo", "x.flac"); } },
    { "mp3ReadAsHavingNoChannels", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "mp3-reader-without-channels", "x.mp3"); } },
    // Its header claims 2 GHz: the transport would resample millions of samples per block.
    { "wavClaimingTwoGigahertz", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "wav-rate-of-two-gigahertz", "x.wav"); } },
    // Its 16-bit channel count reads as four billion once sign-extended.
    { "wavClaimingFourBillionChannels", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "wav-sign-extended-channel-count", "x.wav"); } },
    // 700 bytes claiming 65535 comments: seconds of parsing before the reader gives up.
    { "aiffClaimingMoreCommentsThanItHolds", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "aiff-comments-past-their-chunk", "x.aiff"); } },
    { "aiffCommentChunkRunningPastTheEnd", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "aiff-comment-chunk-past-the-end", "x.aiff"); } },
    // 12808 bits per sample: JUCE's reader would never finish a read.
    { "aiffClaimingHugeSamples", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "aiff-bit-depth-of-12808", "x.aiff"); } },
    // Zero bits per sample: no bytes in a frame, which JUCE's reader divides by.
    { "aiffWithFramesUnderAByte", Outcome::alert, [] (TempFolder& f)
      { return keptFuzzerInput (f, "aiff-frame-under-a-byte", "x.aiff"); } },
    { "aiffWithMarkersAndComments", Outcome::cleanLoad, [] (TempFolder& f)
      { return aiffWithMarkersAndComments (f.file ("marked.aiff")); } },
    { "zeroSampleWav", Outcome::cleanLoad, [] (TempFolder& f)
      { return validWav (f, "nothing.wav", 0); } },
    { "wavAtTheHighestRealRate", Outcome::cleanLoad, [] (TempFolder& f)
      { return writeWav (f.file ("dxd.wav"), makeSine (2, 76800, 1000.0, 768000.0, 0.5f), 768000.0); } },
    // The device runs at 44.1 kHz: 220 times the file's rate is converted, 441 times is not.
    { "wavAt200Hz", Outcome::cleanLoad, [] (TempFolder& f)
      { return writeWav (f.file ("slow.wav"), makeSine (2, 400, 10.0, 200.0, 0.5f), 200.0); } },
    { "wavAt100Hz", Outcome::alert, [] (TempFolder& f)
      { return writeWav (f.file ("slower.wav"), makeSine (2, 200, 10.0, 100.0, 0.5f), 100.0); } },
};

class BadFile : public ::testing::TestWithParam<BadInput>
{
protected:
    ~BadFile() override
    {
        panel.reset();
        pump (20);
    }

    /** Chooses the file as a user does, and waits while it is opened. */
    void choose (const juce::URL& url)
    {
        panel->fileChooserFinished ({ url });
        pumpUntil ([this]
                   { return ! panel->isLoading(); },
                   10000);
    }

    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    TempFolder folder;
    std::unique_ptr<AudioPlayerComponent> panel = std::make_unique<AudioPlayerComponent>();
};

TEST_P (BadFile, EndsInTheAlertOrACleanLoad)
{
    const auto& input = GetParam();
    panel->setSize (900, 640);

    // A good file first: its waveform must survive a failed load.
    const auto good = validWav (folder, "good.wav");
    choose (juce::URL (good));
    ASSERT_NE (panel->readerSource, nullptr);
    ASSERT_TRUE (pumpUntil ([&]
                            { return panel->thumbnailComponent.thumbnail.isFullyLoaded(); },
                            5000));
    pump (50);
    panel->volumeSlider.setValue (42.0);
    panel->stereoWidthSlider.setValue (0.5);
    const double widthBefore = panel->stereoWidthSlider.getValue();

    const auto file = input.make (folder);
    const auto url = juce::URL (file);

    choose (url);
    const bool loaded = panel->readerSource != nullptr;

    ASSERT_EQ (loaded, input.outcome == Outcome::cleanLoad);

    if (! loaded)
    {
        EXPECT_EQ (panel->transportSource, nullptr);
        EXPECT_EQ (panel->audioSourcePlayer.getCurrentSource(), nullptr);
        EXPECT_EQ (panel->thumbnailComponent.currentURL, juce::URL (good));
        EXPECT_DOUBLE_EQ (panel->thumbnailComponent.thumbnail.getTotalLength(), 1.0);
        EXPECT_EQ (panel->chooser, nullptr);

        pump (100);
        auto* alert = findAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Error loading file");
        ASSERT_EQ (alert->getNumButtons(), 1);
        EXPECT_EQ (alert->getButton (0)->getButtonText(), "OK");

        panel->playButton.triggerClick();
        pump (50);
        EXPECT_FALSE (panel->isPlaying);
        EXPECT_TRUE (showsPlayFace (*panel));
        EXPECT_EQ (panel->volumeSlider.getValue(), 42.0);
        EXPECT_EQ (panel->stereoWidthSlider.getValue(), widthBefore);

        // A second failure replaces the first alert rather than stacking another.
        choose (url);
        pump (100);
        int alerts = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            alerts += dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
        EXPECT_EQ (alerts, 1);
        return;
    }

    EXPECT_EQ (findAlert(), nullptr);
    EXPECT_EQ (panel->volumeSlider.getValue(), 100.0);

    // It plays what it holds and ends by itself, rewound, with the Play face.
    device.readCapture(); // what the earlier file's silence left there
    panel->playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! panel->isPlaying; },
                            10000))
        << "playback never ended";
    EXPECT_TRUE (showsPlayFace (*panel));
    // (JUCE's buffering asserts when asked the position of a file without samples.)
    if (panel->transportSource->getLengthInSeconds() > 0.0)
    {
        EXPECT_EQ (panel->transportSource->getCurrentPosition(), 0.0);
    }

    const auto captured = device.readCapture();
    for (int c = 0; c < captured.getNumChannels(); ++c)
        for (int i = 0; i < captured.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (captured.getSample (c, i)) && std::abs (captured.getSample (c, i)) <= 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Table, BadFile, ::testing::ValuesIn (badInputs),
                          CaseName());

TEST (UnreadableFile, WithoutReadPermissionEndsInTheAlert)
{
    AlsaTestDevice device { AlsaTestDevice::Kind::none };
    TempFolder folder;
    const auto file = validWav (folder, "locked.wav");
    chmod (folder.get().getFullPathName().toRawUTF8(), 0755);
    chmod (file.getFullPathName().toRawUTF8(), 0);

    auto panel = std::make_unique<AudioPlayerComponent>();

    // Root reads any file, so the check runs as an unprivileged user where we can.
    const bool dropped = geteuid() == 0 && seteuid (65534) == 0;
    const bool loaded = panel->loadAudioURL (juce::URL (file));
    if (dropped)
    {
        ASSERT_EQ (seteuid (0), 0);
    }

    if (geteuid() == 0 && ! dropped)
        GTEST_SKIP() << "cannot drop privileges to test file permissions";

    EXPECT_FALSE (loaded);

    EXPECT_EQ (panel->readerSource, nullptr);
    panel.reset();
    pump (20);
}
TEST (Reload, AFileRewrittenUnderItsNameIsReadAgainAndEndsAtItsNewLength)
{
    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    TempFolder folder;
    const auto file = writeWav (folder.file ("mix.wav"), makeSine (2, 44100 * 3, 330.0, 44100.0, 0.5f), 44100.0);

    PanelDriver user;
    ASSERT_TRUE (user.load (file));
    ASSERT_TRUE (user.waitForWaveform());
    ASSERT_DOUBLE_EQ (user.panel->thumbnailComponent.thumbnail.getTotalLength(), 3.0);

    // The same unchanged file again: nothing to read again.
    ASSERT_TRUE (user.load (file));
    EXPECT_TRUE (user.panel->thumbnailComponent.thumbnail.isFullyLoaded());

    // Re-rendered shorter under the same name, as a mix is.
    writeWav (file, makeSine (2, 44100, 330.0, 44100.0, 0.5f), 44100.0);
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5.0));
    ASSERT_TRUE (user.load (file));
    ASSERT_TRUE (user.waitForWaveform());
    EXPECT_DOUBLE_EQ (user.panel->thumbnailComponent.thumbnail.getTotalLength(), 1.0);

    // It ends by itself at its own end: the button returns to Play and the cursor rewinds.
    user.panel->playButton.triggerClick();
    ASSERT_TRUE (user.waitUntilStopped (10000));
    EXPECT_EQ (user.panel->playButton.getButtonText(), "Play");
    EXPECT_EQ (user.position(), 0.0);
}

TEST (Reload, AFailedLoadLeavesNothingOfThePreviousFileOpen)
{
    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    TempFolder folder;
    const auto good = validWav (folder, "good.wav");
    const auto gone = folder.file ("gone.wav");

    PanelDriver user;
    ASSERT_TRUE (user.load (good));
    ASSERT_FALSE (user.panel->loadAudioURL (juce::URL (gone)));

    EXPECT_EQ (user.panel->reader, nullptr);
    EXPECT_EQ (user.panel->readerSource, nullptr);
    EXPECT_EQ (user.panel->transportSource, nullptr);
    EXPECT_EQ (user.panel->dspBlocks->inputSource, nullptr);
    EXPECT_EQ (user.panel->thumbnailComponent.transportSource, nullptr);

    // The hub, still the displays' owner, gives silence without a transport.
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    block.setSample (0, 7, 1.0f);
    user.panel->dspBlocks->getNextAudioBlock (juce::AudioSourceChannelInfo (block));
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
}
} // namespace
