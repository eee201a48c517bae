/*
 * Opens files through FileOpener, either directly with openNow or in the background with open,
 * whose answers are awaited by pumping the message loop. The first two tests cover refused files
 * and abandoned requests. The parameterised one feeds an opened reader to EndingReaderSource,
 * truncates the file beneath it, and checks that the total length shrinks and then returns after a
 * seek.
 */
#include "player/EndingReaderSource.h"
#include "player/FileOpener.h"

#include "support/MessageLoop.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumetra::test;

namespace
{
TEST (FileOpener, WhatIsNotARegularFileIsRefusedAtOnce)
{
    TempFolder folder;
    const auto fifo = folder.file ("song.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Opened, a FIFO without a writer would wait for one for ever.
    for (const auto& file : { fifo, folder.get(), juce::File ("/dev/zero"), folder.file ("missing.wav") })
        EXPECT_EQ (FileOpener::openNow (juce::URL (file)), nullptr) << file.getFullPathName();

    FileOpener opener;
    // opened starts out true, so the check below passes only if the callback really delivered a
    // null result.
    bool answered = false, opened = true;
    opener.open (juce::URL (fifo), [&] (std::unique_ptr<FileOpener::Opened> result)
                 {
                     answered = true;
                     opened = result != nullptr; });
    EXPECT_TRUE (opener.isOpening());
    EXPECT_TRUE (pumpUntil ([&]
                            { return answered; },
                            5000));
    EXPECT_FALSE (opened);
    EXPECT_FALSE (opener.isOpening());
}

TEST (FileOpener, ANewerOpenOrTheOpenersEndAbandonsTheOneUnderWay)
{
    TempFolder folder;
    const auto first = writeWav (folder.file ("first.wav"), makeSine (2, 4410, 220.0, 44100.0, 0.5f), 44100.0);
    // The files differ in length, 4410 against 8820 samples, so the length noted tells which of
    // them was answered.
    const auto second = writeWav (folder.file ("second.wav"), makeSine (1, 8820, 220.0, 44100.0, 0.5f), 44100.0);

    // Lives outside the opener's block because note holds it by reference: an answer arriving
    // after the opener's end would still reach a live vector and be counted.
    std::vector<juce::int64> lengths;
    {
        FileOpener opener;
        const auto note = [&] (std::unique_ptr<FileOpener::Opened> result)
        { lengths.push_back (result != nullptr ? result->reader->lengthInSamples : -1); };

        opener.open (juce::URL (first), note);
        opener.open (juce::URL (second), note);
        EXPECT_TRUE (pumpUntil ([&]
                                { return ! opener.isOpening(); },
                                5000));
        ASSERT_EQ (lengths, std::vector<juce::int64> { 8820 });

        // Opened with a reader for the overview too, and what tells this version apart.
        opener.open (juce::URL (first), note);
    }
    pump (300);
    EXPECT_EQ (lengths.size(), 1u); // the opener went before its answer

    const auto opened = FileOpener::openNow (juce::URL (first));
    ASSERT_NE (opened, nullptr);
    ASSERT_NE (opened->overviewReader, nullptr);
    EXPECT_EQ (opened->size, first.getSize());
    EXPECT_EQ (opened->modified.toMilliseconds(), first.getLastModificationTime().toMilliseconds());
}

struct CutFile
{
    // Becomes the suffix of the generated test's name, so it has to stay within the characters
    // GoogleTest accepts there.
    const char* name;
    const char* extension;
};

class EndingSource : public ::testing::TestWithParam<CutFile>
{
};

TEST_P (EndingSource, AFileCutShortWhileReadEndsWhereItsDataDid)
{
    TempFolder folder;
    const auto wav = writeWav (folder.file ("tone.wav"), makeSine (2, 44100 * 4, 220.0, 44100.0, 0.5f), 44100.0);
    auto file = wav;
    if (juce::String (GetParam().extension) == "flac")
    {
        file = folder.file ("tone.flac");
        ASSERT_EQ (runCommand ({ "flac", "-s", "-f", "-o", file.getFullPathName(), wav.getFullPathName() }), 0);
    }

    auto opened = FileOpener::openNow (juce::URL (file));
    ASSERT_NE (opened, nullptr);
    EndingReaderSource source (*opened->reader);
    source.prepareToPlay (4096, 44100.0);
    const auto length = source.getTotalLength();
    ASSERT_EQ (length, 44100 * 4);

    juce::AudioBuffer<float> block (2, 4096);
    const juce::AudioSourceChannelInfo info (block);
    source.getNextAudioBlock (info);
    EXPECT_EQ (source.getTotalLength(), length);

    // Cut to a tenth under the reader, as a user's `: > file` or a failing disk does.
    const auto cut = file.getSize() / 10;
    // Truncating in place keeps the same inode, so a descriptor already open on it sees the
    // shorter file. Replacing the file would leave such a descriptor with the old data.
    ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), (off_t) cut), 0);
    // Frame 88200 lies past the cut, which leaves the WAV about 17640 of its 176400 frames. Eight
    // blocks of 4096 reach 120968 at most, still short of the nominal end, so a total below that
    // bound must come from the missing data.
    source.setNextReadPosition (44100 * 2);
    for (int i = 0; i < 8; ++i)
        source.getNextAudioBlock (info);

    const auto end = source.getTotalLength();
    EXPECT_GE (end, 0);
    EXPECT_LT (end, 44100 * 2 + 4096 * 8);

    // A move forgets it: a later read finds what the file holds then (libFLAC, once its
    // seek failed past the cut, finds nothing more: such a FLAC file reads as silence).
    source.setNextReadPosition (0);
    EXPECT_EQ (source.getTotalLength(), length);
    source.getNextAudioBlock (info);
    if (juce::String (GetParam().extension) == "wav")
    {
        // The first 4096 frames survive the cut and span about 20 periods of the 0.5 sine, so
        // their peak lies well above 0.4.
        EXPECT_GT (block.getMagnitude (0, 4096), 0.4f);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, EndingSource,
                          ::testing::Values (CutFile { "wav", "wav" }, CutFile { "flac", "flac" }),
                          [] (const auto& param)
                          { return std::string (param.param.name); });
} // namespace
