/*
 * Tests the MP3 reader on files encoded from generated tones and noise. encode writes a WAV and
 * converts it, openMp3 opens the result and readAll decodes it in blocks, so a test can compare
 * the decoded samples with the source or with a second decode. Further tests cover input that must
 * be refused with its stream intact, a file cut in half, and two files joined end to end. The
 * refusal cases build their data inside the running test, since they need its TempFolder.
 */
#include "support/CaseName.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include "formats/Mpg123AudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumetra::test;

namespace
{
// The caller gets null if the file is refused, and the stream is then deleted by the format. The
// reader outlives the local format object.
std::unique_ptr<juce::AudioFormatReader> openMp3 (const juce::File& file)
{
    Mpg123AudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (file), true));
}

// Sizes the buffer from the reader's own length, plus extraFrames to look past the end. The buffer
// starts uncleared, so any silence found there was written by the reader.
juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, juce::int64 extraFrames = 0)
{
    juce::AudioBuffer<float> all ((int) reader.numChannels, (int) (reader.lengthInSamples + extraFrames));
    for (int start = 0; start < all.getNumSamples(); start += 1000)
        reader.read (&all, start, juce::jmin (1000, all.getNumSamples() - start), start, true, true);
    return all;
}

// Leaves both name.wav and name.mp3 in the folder, so calls that share a folder need different
// names or they would reuse the same paths.
juce::File encode (TempFolder& folder, const juce::AudioBuffer<float>& audio, double rate, const char* name)
{
    return convertWith (writeWav (folder.file (juce::String (name) + ".wav"), audio, rate), folder.file (juce::String (name) + ".mp3"));
}

struct Shape
{
    const char* name;
    double rate;
    int channels;
};

// Lets gtest show the case by name in its messages.
void PrintTo (const Shape& s, std::ostream* os) { *os << s.name; }

class Mpg123Shapes : public ::testing::TestWithParam<Shape>
{
};

TEST_P (Mpg123Shapes, DecodesWhatLameEncodedSampleAligned)
{
    const auto& shape = GetParam();
    TempFolder folder;
    const int frames = (int) shape.rate; // one second
    const auto source = makeSine (shape.channels, frames, 1000.0, shape.rate, 0.5f, 0.7);

    const auto reader = openMp3 (encode (folder, source, shape.rate, shape.name));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, shape.rate);
    EXPECT_EQ ((int) reader->numChannels, shape.channels);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // The encoder's delay and padding are removed: exactly the source's frames.
    EXPECT_EQ (reader->lengthInSamples, frames);

    const auto decoded = readAll (*reader);
    for (int ch = 0; ch < shape.channels; ++ch)
    {
        // Summed over the whole second for each channel. 25 dB means the signal has about 316
        // times the energy of the error. At 44.1 kHz a shift of a single sample on a 1 kHz tone
        // already leaves an error of 0.142 times the signal, about 17 dB, and fails.
        double error = 0.0, signal = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const double d = decoded.getSample (ch, i) - source.getSample (ch, i);
            error += d * d;
            signal += (double) source.getSample (ch, i) * source.getSample (ch, i);
        }
        // A lossy codec, but aligned: a shifted or wrong-channel decode would be near 0 dB.
        EXPECT_GT (10.0 * std::log10 (signal / error), 25.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Mp3,
                          Mpg123Shapes,
                          ::testing::Values (Shape { "stereo44k1", 44100.0, 2 }, Shape { "mono48k", 48000.0, 1 },
                                             Shape { "stereo32k", 32000.0, 2 }, Shape { "mono22k05", 22050.0, 1 }),
                          CaseName());

TEST (Mpg123AudioFormatReader, ReadsAtAnyPositionWhatTheSequentialDecodeGives)
{
    TempFolder folder;
    // Noise has no period, so a read from the wrong position cannot match by chance as it could
    // with a plain tone.
    auto source = makeNoise (2, 3 * 44100, 0.3f, 7);
    source.addFrom (0, 0, makeSine (1, source.getNumSamples(), 440.0, 44100.0, 0.3f), 0, 0, source.getNumSamples());
    const auto file = encode (folder, source, 44100.0, "seek");

    const auto sequentialReader = openMp3 (file);
    ASSERT_NE (sequentialReader, nullptr);
    const auto reference = readAll (*sequentialReader, 500);

    // A freshly opened reader is used, so its seeks do not start from the state the sequential
    // decode left behind.
    expectReadsAnywhereMatch (*openMp3 (file), reference, 5000, 3);

    // The reference runs 500 frames beyond the reported length, and those must be exact zeros.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (reference.getMagnitude (ch, (int) sequentialReader->lengthInSamples, 500), 0.0f);
}

struct NotMpeg
{
    const char* name;
    // A function rather than ready data: the parameter list is built before the tests run, while
    // some cases have to write and encode files in the test's own folder.
    std::function<juce::MemoryBlock (TempFolder&)> make;
};

void PrintTo (const NotMpeg& c, std::ostream* os) { *os << c.name; }

class Mpg123Refuses : public ::testing::TestWithParam<NotMpeg>
{
};

TEST_P (Mpg123Refuses, WhatIsNotMpegAudioAndLeavesTheStreamToItsOwner)
{
    TempFolder folder;
    const auto data = GetParam().make (folder);
    Mpg123AudioFormat format;
    // false means the stream refers to data without copying it, so data must stay alive and
    // unchanged while the stream is used.
    juce::MemoryInputStream stream (data, false);

    // The format manager tries the next format on the same stream: it must survive.
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    EXPECT_EQ (stream.getTotalLength(), (juce::int64) data.getSize());
    // Sniffing may have moved the position. After the rewind the full size must be readable again,
    // which is what the next format would rely on.
    stream.setPosition (0);
    EXPECT_EQ (stream.getNumBytesRemaining(), (juce::int64) data.getSize());
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

/** An MP3's frames behind a 12-byte header of another format. */
juce::MemoryBlock withHeader (const char* magic, TempFolder& folder)
{
    // Four bytes of magic, four zeros and WAVE make the 12 bytes, whichever magic is given. Valid
    // MPEG frames start right after, so a decoder that scans ahead for a frame would find them and
    // wrongly accept the file.
    juce::MemoryBlock data (magic, 4);
    // The length is given because the literal begins with zero bytes and would count as empty if
    // read as a C string.
    data.append ("\0\0\0\0WAVE", 8);
    const auto mp3 = encode (folder, makeSine (2, 44100, 1000.0, 44100.0, 0.5f), 44100.0, "frames");
    const auto frames = bytesOf (mp3);
    data.append (frames.getData(), frames.getSize());
    return data;
}

INSTANTIATE_TEST_SUITE_P (Mp3,
                          Mpg123Refuses,
                          ::testing::Values (
                              NotMpeg { "empty", [] (TempFolder&)
                                        { return juce::MemoryBlock(); } },
                              NotMpeg { "text", [] (TempFolder&)
                                        {
                                            // Starts with the three letters that open an ID3v2
                                            // tag, but no tag or frame follows.
                                            const juce::String text ("ID3 is a tag, not a song.\n");
                                            return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
                                        } },
                              NotMpeg { "silentWav", [] (TempFolder& f)
                                        {
                                            juce::AudioBuffer<float> silence (2, 44100);
                                            // A new AudioBuffer holds undefined samples, so the
                                            // silence has to be written.
                                            silence.clear();
                                            return bytesOf (writeWav (f.file ("silence.wav"), silence, 44100.0));
                                        } },
                              // Real MPEG frames behind another format's header: a WAV or AIFF
                              // whose codec no reader decodes is not MPEG audio.
                              NotMpeg { "mpegFramesInRiff", [] (TempFolder& f)
                                        { return withHeader ("RIFF", f); } },
                              NotMpeg { "mpegFramesInRifx", [] (TempFolder& f)
                                        { return withHeader ("RIFX", f); } },
                              NotMpeg { "mpegFramesInForm", [] (TempFolder& f)
                                        { return withHeader ("FORM", f); } },
                              NotMpeg { "mpegFramesAfterFlacMagic", [] (TempFolder& f)
                                        { return withHeader ("fLaC", f); } },
                              NotMpeg { "mpegFramesInOgg", [] (TempFolder& f)
                                        { return withHeader ("OggS", f); } },
                              NotMpeg { "g722Wav", [] (TempFolder& f)
                                        {
                                            // G.722 codes mono sound at 16 kHz, so the tone is
                                            // made in that form from the start.
                                            const auto wav = writeWav (f.file ("tone.wav"), makeSine (1, 16000, 440.0, 16000.0, 0.5f), 16000.0);
                                            const auto g722 = f.file ("g722.wav");
                                            runCommand ({ "ffmpeg", "-v", "error", "-i", wav.getFullPathName(), "-c:a", "adpcm_g722",
                                                          g722.getFullPathName() });
                                            return bytesOf (g722);
                                        } }),
                          CaseName());

TEST (Mpg123AudioFormatReader, TruncatedFileReadsWhatItHoldsThenSilence)
{
    TempFolder folder;
    const auto file = encode (folder, makeSine (2, 44100, 1000.0, 44100.0, 0.5f), 44100.0, "whole");
    auto data = bytesOf (file);
    // Cuts by bytes, most likely in the middle of a frame, so the reader also meets an incomplete
    // one.
    data.setSize (data.getSize() / 2);
    const auto cut = folder.file ("cut.mp3");
    cut.replaceWithData (data.getData(), data.getSize());

    const auto reader = openMp3 (cut);
    ASSERT_NE (reader, nullptr);
    // Half the bytes should hold about half the second, near 22050 frames. The bounds are 17640
    // and 26460, so reporting the length of the whole file fails.
    EXPECT_GT (reader->lengthInSamples, 44100 * 4 / 10);
    EXPECT_LT (reader->lengthInSamples, 44100 * 6 / 10);

    const auto decoded = readAll (*reader, 4096);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The part that is there must sound, its tone having a peak of 0.5, and the 4096 frames
        // after it must be zeros.
        EXPECT_GT (decoded.getMagnitude (ch, 0, (int) reader->lengthInSamples), 0.4f);
        EXPECT_EQ (decoded.getMagnitude (ch, (int) reader->lengthInSamples, 4096), 0.0f);
    }
}

// The two parts of a glued file, in playing order. The reader is expected to take its shape from
// the first.
struct Joined
{
    const char* name;
    int firstChannels;
    double firstRate;
    int secondChannels;
    double secondRate;
};

void PrintTo (const Joined& j, std::ostream* os) { *os << j.name; }

class Mpg123Joined : public ::testing::TestWithParam<Joined>
{
protected:
    // Two files glued end to end, a second of a 1 kHz tone and a second of 500 Hz.
    static juce::File glue (TempFolder& folder, const Joined& j)
    {
        // The bytes are simply appended, with no header rewritten, so the second file's own
        // headers end up in the middle of the stream. The names first and second keep the two
        // encodes apart in the folder.
        auto data = bytesOf (encode (folder, makeSine (j.firstChannels, (int) j.firstRate, 1000.0, j.firstRate, 0.5f), j.firstRate, "first"));
        const auto second = bytesOf (encode (folder, makeSine (j.secondChannels, (int) j.secondRate, 500.0, j.secondRate, 0.5f),
                                             j.secondRate, "second"));
        data.append (second.getData(), second.getSize());
        const auto glued = folder.file ("glued.mp3");
        glued.replaceWithData (data.getData(), data.getSize());
        return glued;
    }
};

TEST_P (Mpg123Joined, ARateChangeIsRefusedAndAChannelChangeFollowedInTheFirstShape)
{
    const auto& j = GetParam();
    TempFolder folder;
    const auto reader = openMp3 (glue (folder, j));

    // The first two rows of the table take this branch; the other two keep the rate and change the
    // channel count.
    if (j.firstRate != j.secondRate)
    {
        // Both parts can't be played at one fixed rate; the alert beats a silent second half.
        EXPECT_EQ (reader, nullptr);
        return;
    }

    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, j.firstRate);
    EXPECT_EQ (reader->numChannels, (unsigned int) j.firstChannels);
    // Both seconds have to be counted. More is allowed, because encoder padding may remain around
    // the join.
    EXPECT_GE (reader->lengthInSamples, (juce::int64) (2 * j.firstRate));

    // The second part sounds: its 500 Hz tone fills the last half second in every channel.
    const auto decoded = readAll (*reader);
    const auto rate = (int) j.firstRate;
    // Stops a twentieth of a second early to keep padding at the end out of the measurement. At
    // 44100 Hz with the minimum length of 88200, end is 85995 and the window starts at 63945, well
    // past the join at 44100.
    const auto end = (int) reader->lengthInSamples - rate / 20;
    for (int ch = 0; ch < (int) reader->numChannels; ++ch)
    {
        const auto tail = fitTone (decoded.getReadPointer (ch), end - rate / 2, rate / 2, 500.0, j.firstRate);
        // Checked in each output channel, so a mono second part must fill both sides of a stereo
        // file. A silent side would give an amplitude near 0, outside the allowed 0.45 to 0.55.
        EXPECT_NEAR (tail.amplitude, 0.5, 0.05) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Mp3,
                          Mpg123Joined,
                          ::testing::Values (Joined { "stereo44100ThenMono48000", 2, 44100.0, 1, 48000.0 },
                                             Joined { "stereo48000ThenStereo44100", 2, 48000.0, 2, 44100.0 },
                                             Joined { "stereoThenMonoAt44100", 2, 44100.0, 1, 44100.0 },
                                             Joined { "monoThenStereoAt48000", 1, 48000.0, 2, 48000.0 }),
                          CaseName());
} // namespace
