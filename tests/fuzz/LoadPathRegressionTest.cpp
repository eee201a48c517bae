// Every input the fuzzer ever crashed on stays here as a regression case, next to
// freshly generated valid files of each format that must go through cleanly.
#include "LoadPathHarness.h"
#include "formats/PlayerFormats.h"

#include "player/AudioPlayerComponent.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
// Either return value passes, since a kept input may be valid or broken; a test failure comes only
// from a file that can't be read, and otherwise a crash ends the run.
TEST (LoadPathRegression, EveryKeptFuzzerInputLoadsOrIsRejectedWithoutHarm)
{
    const juce::File folder (LUMETRA_FUZZ_REGRESSIONS);
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    int inputs = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        // Hidden files and Markdown notes may share the folder without being replayed as inputs.
        if (entry.getFile().getFileName().startsWithChar ('.') || entry.getFile().hasFileExtension ("md"))
            continue;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (entry.getFile().loadFileAsData (bytes));
        // Names the input in any failure message raised while it is being replayed.
        SCOPED_TRACE (entry.getFile().getFileName().toStdString());
        exerciseLoadPath (formats, bytes.getData(), bytes.getSize());
        ++inputs;
    }

    RecordProperty ("inputs", inputs);
}

TEST (LoadPathRegression, ValidFilesOfEveryFormatGoThrough)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    // Half a second, 22050 frames, is below the harness's cap of 65536, so the sample reads cover
    // the whole file.
    const auto wav = writeWav (folder.file ("seed.wav"), makeSine (2, 22050, 440.0, 44100.0, 0.5f), 44100.0);

    for (const auto* extension : { ".wav", ".aiff", ".flac", ".mp3" })
    {
        // The WAV goes in as written; the other formats are converted from it, so they all carry
        // the same tone.
        const auto file = juce::String (extension) == ".wav" ? wav : convertWith (wav, folder.file (juce::String ("seed") + extension));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_TRUE (exerciseLoadPath (formats, bytes.getData(), bytes.getSize())) << extension;
    }
}
} // namespace
