/*
 * Checks that the FFmpeg libraries are loaded as a set, all or none, and that the reader depends
 * on them. The same MPEG layer II file is opened once with the default libraries and once with a
 * null pointer in their place, so the libraries are the one thing that differs.
 */
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include "formats/FfmpegAudioFormatReader.h"
#include "formats/FfmpegLibraries.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
// MPEG layer II in a WAV: only the catch-all decodes it.
juce::File writeWavWithMpegLayer2 (TempFolder& folder)
{
    const auto source = writeWav (folder.file ("source.wav"), makeSine (2, 44100, 1000.0, 44100.0, 0.5f, 0.0), 44100.0);
    const auto file = folder.file ("layer2.wav");
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_EQ (runCommand ({ "ffmpeg", "-v", "error", "-i", source.getFullPathName(), "-c:a", "mp2", "-b:a", "192k",
                             file.getFullPathName() }),
               0);
    return file;
}
} // namespace

TEST (FfmpegLibraries, OpenByTheSonamesOfTheHeadersWithEveryFunction)
{
    const auto* libraries = FfmpegLibraries::shared();
    ASSERT_NE (libraries, nullptr);
    EXPECT_EQ (libraries, FfmpegLibraries::shared()) << "opened once";
    EXPECT_NE (libraries->avcodec_send_packet, nullptr);
    EXPECT_NE (libraries->av_read_frame, nullptr);
}

TEST (FfmpegLibraries, AMissingLibraryOpensNone)
{
    // Each call spoils one of the three names and keeps the other two right, so a single bad
    // library must be enough for null.
    EXPECT_EQ (FfmpegLibraries::open (FfmpegLibraries::avutilSoname, "libavcodec.so.1", FfmpegLibraries::avformatSoname),
               nullptr);
    EXPECT_EQ (FfmpegLibraries::open (FfmpegLibraries::avutilSoname, FfmpegLibraries::avcodecSoname, "libnothing.so.7"),
               nullptr);
    // A library that is there but is not FFmpeg's lacks its functions.
    EXPECT_EQ (FfmpegLibraries::open (FfmpegLibraries::avutilSoname, FfmpegLibraries::avcodecSoname, "libm.so.6"), nullptr);
}

TEST (FfmpegAudioFormatReader, WithoutTheLibrariesRefusesTheFileItWouldRead)
{
    TempFolder folder;
    const auto file = writeWavWithMpegLayer2 (folder);

    FfmpegAudioFormatReader with (new juce::FileInputStream (file));
    ASSERT_TRUE (with.isOpen());
    EXPECT_EQ (with.sampleRate, 44100.0);
    EXPECT_EQ (with.numChannels, 2u);
    // Layer II codes whole frames of 1152 samples: 44100 samples need at least 39 frames, which
    // hold 44928.
    EXPECT_GT (with.lengthInSamples, 44100);

    FfmpegAudioFormatReader without (new juce::FileInputStream (file), nullptr);
    EXPECT_FALSE (without.isOpen());
    EXPECT_EQ (without.lengthInSamples, 0);
}
