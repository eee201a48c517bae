/*
 * Tests the FLAC reader on files encoded from generated audio. Samples written to a WAV are
 * encoded, decoded again through openFlac and readAll, and compared with what the WAV itself
 * holds. Other tests compare reads at scattered positions with a sequential decode, patch the
 * sample count in the header to a wrong value, and offer data that is not FLAC. Files live in a
 * TempFolder local to each test, so it must outlive the readers opened on them.
 */
#include "support/CaseName.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include "formats/LibFlacAudioFormat.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
// Gives null when the format refuses the file; passing true makes the format delete the stream in
// that case. The format object is gone on return, so the reader has to work without it.
std::unique_ptr<juce::AudioFormatReader> openFlac (const juce::File& file)
{
    LibFlacAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (file), true));
}

// Reads in blocks of 1000, the last one shortened to fit. The buffer is not cleared first, so
// silence past the end of the file has to come from the reader. frames may exceed the reader's
// length.
juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, int frames)
{
    juce::AudioBuffer<float> all ((int) reader.numChannels, frames);
    for (int start = 0; start < frames; start += 1000)
        reader.read (&all, start, juce::jmin (1000, frames - start), start, true, true);
    return all;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

juce::File withBytes (const juce::File& file, const juce::MemoryBlock& data)
{
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

/** STREAMINFO's 36-bit sample count, set to a value of our choosing. */
juce::File withDeclaredLength (const juce::File& flac, juce::uint64 samples, const juce::File& target)
{
    auto data = bytesOf (flac);
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    // The magic, the block header and the earlier STREAMINFO fields place the count's top four
    // bits in the low half of byte 21. The high half belongs to the bits per sample and must be
    // kept. For 88200, or 0x15888, the low half becomes 0 and the next four bytes 00 01 58 88.
    bytes[21] = (juce::uint8) ((bytes[21] & 0xf0) | ((samples >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = (juce::uint8) (samples >> (24 - 8 * i));
    return withBytes (target, data);
}

struct Encoding
{
    const char* name;
    double rate;
    int channels, bits;
};

// gtest calls this to describe the parameter in its messages, instead of dumping raw bytes.
void PrintTo (const Encoding& e, std::ostream* os) { *os << e.name; }

class LibFlacEncodings : public ::testing::TestWithParam<Encoding>
{
};

TEST_P (LibFlacEncodings, DecodesExactlyWhatWasEncoded)
{
    const auto& e = GetParam();
    TempFolder folder;
    // An odd number of frames, such as 44223 at 44.1 kHz, so no even block size divides it and the
    // last FLAC block is a short one.
    const int frames = (int) e.rate + 123;
    auto source = makeNoise (e.channels, frames, 0.4f, 5);
    // The tone goes to channel 0 alone, so the channels of a stereo file differ by more than their
    // noise.
    source.addFrom (0, 0, makeSine (1, frames, 700.0, e.rate, 0.4f), 0, 0, frames);
    const auto wav = writeWav (folder.file ("source.wav"), source, e.rate, e.bits);
    const auto expected = readWholeFile (wav); // the quantised samples, as JUCE's WAV reader gives them

    const auto reader = openFlac (convertWith (wav, folder.file ("encoded.flac")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, e.rate);
    EXPECT_EQ ((int) reader->numChannels, e.channels);
    EXPECT_EQ ((int) reader->bitsPerSample, e.bits);
    EXPECT_EQ (reader->lengthInSamples, frames);

    // Lossless: every sample is the source's, bit for bit.
    const auto decoded = readAll (*reader, frames);
    for (int ch = 0; ch < e.channels; ++ch)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (decoded.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Flac,
                          LibFlacEncodings,
                          ::testing::Values (Encoding { "stereo16bit44k1", 44100.0, 2, 16 },
                                             Encoding { "mono24bit48k", 48000.0, 1, 24 },
                                             Encoding { "stereo24bit96k", 96000.0, 2, 24 }),
                          CaseName());

TEST (LibFlacAudioFormatReader, ReadsAtAnyPositionWhatTheSequentialDecodeGives)
{
    TempFolder folder;
    const int frames = 3 * 44100;
    const auto wav = writeWav (folder.file ("source.wav"), makeNoise (2, frames, 0.5f, 9), 44100.0);
    const auto file = convertWith (wav, folder.file ("seek.flac"));

    const auto sequentialReader = openFlac (file);
    ASSERT_NE (sequentialReader, nullptr);
    // The 500 frames past the end let the scattered reads be compared there too; the loop below
    // requires them to be silent.
    const auto reference = readAll (*sequentialReader, frames + 500);

    // Chunks within one frame and across many.
    expectReadsAnywhereMatch (*openFlac (file), reference, 9000, 4);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (reference.getMagnitude (ch, frames, 500), 0.0f);
}

struct DeclaredLength
{
    const char* name;
    // Written into the header in place of the true count, 44100. Zero is FLAC's mark for an
    // unknown length.
    juce::uint64 samples;
};

void PrintTo (const DeclaredLength& d, std::ostream* os) { *os << d.name; }

class LibFlacDeclaredLengths : public ::testing::TestWithParam<DeclaredLength>
{
};

TEST_P (LibFlacDeclaredLengths, AreCheckedAgainstTheFramesThatAreThere)
{
    TempFolder folder;
    const auto wav = writeWav (folder.file ("source.wav"), makeSine (2, 44100, 440.0, 44100.0, 0.5f), 44100.0);
    const auto flac = convertWith (wav, folder.file ("plain.flac"));
    const auto reader = openFlac (withDeclaredLength (flac, GetParam().samples, folder.file ("declared.flac")));

    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 44100);
    const auto decoded = readAll (*reader, 44100);
    // A 440 Hz period lasts about 100.2 samples, so the last 100 samples must contain a peak near
    // 0.5. Silence at the end would fail.
    EXPECT_GT (decoded.getMagnitude (0, 44000, 100), 0.4f);
}

INSTANTIATE_TEST_SUITE_P (Flac,
                          LibFlacDeclaredLengths,
                          ::testing::Values (DeclaredLength { "none", 0 },
                                             DeclaredLength { "pipePlaceholder", (juce::uint64 (1) << 36) - 1 },
                                             DeclaredLength { "twiceTheFrames", 88200 }),
                          CaseName());

TEST (LibFlacAudioFormatReader, RefusesWhatIsNotFlacAndLeavesTheStreamToItsOwner)
{
    TempFolder folder;
    const auto wav = bytesOf (writeWav (folder.file ("source.wav"), makeSine (2, 4410, 440.0, 44100.0, 0.5f), 44100.0));
    const juce::String text ("fLaC is not a file\n");

    // The text begins with the FLAC magic, so matching four bytes is not enough to accept a file.
    for (const auto& data : { juce::MemoryBlock(), juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), wav })
    {
        LibFlacAudioFormat format;
        juce::MemoryInputStream stream (data, false);
        // false leaves the stream with the caller. It is on the stack here, so a format that
        // deleted it on refusal would corrupt memory.
        EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
        // The refused attempt may have moved the position, so it is rewound before the whole
        // length is counted again.
        stream.setPosition (0);
        EXPECT_EQ (stream.getNumBytesRemaining(), (juce::int64) data.getSize());
    }
}
} // namespace
