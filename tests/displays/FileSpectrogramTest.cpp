// The whole file's spectrogram: tones where and when they sound, a transcode's cut-off,
// silence black, and a short file across every column.
#include "displays/FileSpectrogram.h"
#include "formats/PlayerFormats.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace lumetra::test;

namespace
{
constexpr double rate = 44100.0;
constexpr int columns = 200, rows = 170;

FileSpectrogram::OpenReader openerFor (const juce::File& file)
{
    // The program's own readers, as a load opens them.
    return [file]
    {
        juce::AudioFormatManager formats;
        PlayerFormats::registerAll (formats);
        auto stream = std::make_unique<juce::FileInputStream> (file);
        return stream->openedOk() ? PlayerFormats::createReaderFor (formats, std::move (stream)) : nullptr;
    };
}

/** Computes a file's spectrogram and waits for the end. */
void computeWhole (FileSpectrogram& spectrogram, const juce::File& file,
                   FileSpectrogram::Channel channel = FileSpectrogram::Channel::left)
{
    spectrogram.start (openerFor (file), channel, columns, rows);
    for (int waited = 0; ! spectrogram.isFinished() && waited < 60000; waited += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (spectrogram.isFinished());
}

/** The row of `rows` whose band holds `hz` on an axis. */
int rowOf (double hz, bool logarithmic)
{
    const double position = logarithmic ? SpectrumComponent::logPositionOf (hz) : hz / SpectrumComponent::logHighHz;
    return juce::jlimit (0, rows - 1, (int) (position * rows));
}

/** The mean dBFS of a row over columns [from, to). */
double meanDb (const FileSpectrogram& s, int row, int from, int to, bool logarithmic)
{
    double sum = 0.0;
    for (int c = from; c < to; ++c)
        sum += FileSpectrogram::decibelsOf (s.levelAt (c, row, logarithmic));
    return sum / (to - from);
}

/** The louder of a tone's row and the one below: a tone on the edge between two rows
    shows in the lower at its level. */
double toneDb (const FileSpectrogram& s, double hz, int from, int to, bool logarithmic)
{
    const int row = rowOf (hz, logarithmic);
    return std::max (meanDb (s, row, from, to, logarithmic), meanDb (s, juce::jmax (0, row - 1), from, to, logarithmic));
}
} // namespace

TEST (FileSpectrogram, TonesLightTheirRowsInTheirHalvesOnBothAxes)
{
    // 1 kHz at -6 dBFS for 10 s, then 8 kHz, in the left channel.
    const int half = (int) rate * 10;
    auto signal = makeSine (2, 2 * half, 1000.0, rate, 0.5f);
    const auto second = makeSine (2, half, 8000.0, rate, 0.5f);
    for (int c = 0; c < 2; ++c)
        signal.copyFrom (c, half, second, c, 0, half);
    TempFolder folder;
    FileSpectrogram spectrogram;
    computeWhole (spectrogram, writeWav (folder.file ("halves.wav"), signal, rate));
    ASSERT_EQ (spectrogram.getColumnsDone(), columns);

    for (bool logarithmic : { false, true })
    {
        const int low = rowOf (1000.0, logarithmic), high = rowOf (8000.0, logarithmic);
        // Clear of the column where the tones meet.
        EXPECT_NEAR (toneDb (spectrogram, 1000.0, 0, columns / 2 - 2, logarithmic), -6.0, 1.5) << logarithmic;
        EXPECT_NEAR (toneDb (spectrogram, 8000.0, columns / 2 + 2, columns, logarithmic), -6.0, 1.5) << logarithmic;
        EXPECT_LT (meanDb (spectrogram, high, 0, columns / 2 - 2, logarithmic), -100.0) << logarithmic;
        EXPECT_LT (meanDb (spectrogram, low, columns / 2 + 2, columns, logarithmic), -100.0) << logarithmic;
        // Far from both, nothing.
        EXPECT_LT (meanDb (spectrogram, rowOf (15000.0, logarithmic), 0, columns, logarithmic), -100.0) << logarithmic;
    }
}

TEST (FileSpectrogram, AFlacMadeFromAnMp3ShowsNothingAboveTheEncodersCutOff)
{
    // 10 s of noise, and a FLAC of lame's 128 kbit/s MP3 of it, which cuts off near 17 kHz.
    TempFolder folder;
    const auto original = writeWav (folder.file ("noise.wav"), makeNoise (2, (int) rate * 10, 0.3f, 7), rate);
    const auto mp3 = folder.file ("noise.mp3"), transcode = folder.file ("transcode.flac");
    ASSERT_EQ (runCommand ({ "lame", "--quiet", "-b", "128", original.getFullPathName(), mp3.getFullPathName() }), 0);
    ASSERT_EQ (runCommand ({ "sox", "-q", mp3.getFullPathName(), transcode.getFullPathName() }), 0);

    FileSpectrogram fromOriginal, fromTranscode;
    computeWhole (fromOriginal, original);
    computeWhole (fromTranscode, transcode);

    const int top = rowOf (18500.0, false);
    const double originalDb = meanDb (fromOriginal, top, 0, columns, false);
    const double transcodeDb = meanDb (fromTranscode, top, 0, columns, false);
    EXPECT_GT (originalDb, -60.0);
    EXPECT_LT (transcodeDb, -100.0);
    // Below the cut-off the two agree.
    const int middle = rowOf (5000.0, false);
    EXPECT_NEAR (meanDb (fromTranscode, middle, 0, columns, false), meanDb (fromOriginal, middle, 0, columns, false), 1.5);
}

TEST (FileSpectrogram, SilenceIsBlackAndAShortFileFillsEveryColumn)
{
    TempFolder folder;
    juce::AudioBuffer<float> silence (2, (int) rate * 5);
    silence.clear();
    FileSpectrogram spectrogram;
    computeWhole (spectrogram, writeWav (folder.file ("silence.wav"), silence, rate));
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            ASSERT_EQ (spectrogram.levelAt (c, r, true), 0) << c << ", " << r;
    EXPECT_EQ (FileSpectrogram::colourOf (0), juce::Colour (0xff000000));

    // Half a second: 22,050 frames for 200 columns of 8,192-point transforms. A tone in
    // the right channel alone, which Left does not see.
    auto shortTone = makeSine (2, (int) rate / 2, 2000.0, rate, 0.5f);
    shortTone.clear (0, 0, shortTone.getNumSamples());
    const auto file = writeWav (folder.file ("short.wav"), shortTone, rate);
    computeWhole (spectrogram, file, FileSpectrogram::Channel::right);
    ASSERT_EQ (spectrogram.getColumnsDone(), columns);
    for (int c = 0; c < columns; ++c)
        EXPECT_GT (FileSpectrogram::decibelsOf (spectrogram.levelAt (c, rowOf (2000.0, true), true)), -40.0) << c;
    computeWhole (spectrogram, file, FileSpectrogram::Channel::left);
    EXPECT_LT (meanDb (spectrogram, rowOf (2000.0, true), 0, columns, true), -100.0);
}

TEST (FileSpectrogram, AnUnreadableFileEndsWithNothingAndAClearAbandonsAtOnce)
{
    TempFolder folder;
    const auto junk = folder.file ("junk.wav");
    junk.replaceWithText ("not a sound file");
    FileSpectrogram spectrogram;
    computeWhole (spectrogram, junk);
    EXPECT_EQ (spectrogram.getColumnsDone(), 0);

    const auto long_ = writeWav (folder.file ("long.wav"), makeNoise (2, (int) rate * 60, 0.3f, 3), rate);
    spectrogram.start (openerFor (long_), FileSpectrogram::Channel::both, columns, rows);
    spectrogram.clear(); // returns at once; the thread ends on its own
    EXPECT_FALSE (spectrogram.isStarted());
    EXPECT_EQ (spectrogram.getColumnsDone(), 0);

    // The last one gone waits a moment for every thread still reading: none outlives
    // the program (nor this test's folder).
    const auto start = juce::Time::getMillisecondCounterHiRes();
    {
        FileSpectrogram last;
        last.start (openerFor (long_), FileSpectrogram::Channel::left, columns, rows);
    }
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, FileSpectrogram::finishWaitMs + 100.0);
    EXPECT_EQ (FileSpectrogram::getThreadsRunning(), 0);
}
