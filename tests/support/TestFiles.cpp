/*
 * Supplies the files that audio tests work on. A temporary folder holds them, a buffer is written
 * as WAV, external encoders convert that into other formats, and the player's own registered
 * formats decode the result. A whole-file decode can then serve as the reference for reads at
 * random positions. External programs run through SpawnedProcess with a time limit.
 */
#include "TestFiles.h"

#include "SpawnedProcess.h"

#include "formats/PlayerFormats.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace lumetra::test
{
TempFolder::TempFolder()
{
    // mkdtemp picks and creates the name in one step: test processes run side by side,
    // and two that chose the same "nonexistent" name would share (and delete) one folder.
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumetra-test-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the X characters in place, so path holds the real name afterwards. On
    // failure folder stays an empty File, which the destructor checks for.
    if (::mkdtemp (path.data()) != nullptr)
        folder = juce::File (path);
    jassert (folder.isDirectory());
}

TempFolder::~TempFolder()
{
    // Not juce::File::deleteRecursively: it leaves a sound server's socket behind
    // (JUCE lists only files and folders), and with it the folders around it.
    if (folder != juce::File())
    {
        // With an error code, remove_all reports a failed removal without throwing a filesystem
        // error out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
    }
}

void expectReadsAnywhereMatch (juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& reference, int maxChunk,
                               juce::int64 seed)
{
    // The seed fixes the sequence of positions, so a failure can be repeated.
    juce::Random random (seed);
    juce::AudioBuffer<float> chunk (reference.getNumChannels(), maxChunk);

    for (int i = 0; i < 60; ++i)
    {
        const int start = random.nextInt (reference.getNumSamples() - 1);
        // Keeps the read inside both the chunk and the reference. With 1000 reference samples and
        // start at its highest, 998, the count is 1 + nextInt (1) = 1. maxChunk must be at least
        // 2, since nextInt needs a positive range.
        const int count = 1 + random.nextInt (juce::jmin (maxChunk, reference.getNumSamples() - start) - 1);
        reader.read (&chunk, 0, count, start, true, true);

        for (int ch = 0; ch < reference.getNumChannels(); ++ch)
            for (int s = 0; s < count; ++s)
                ASSERT_EQ (chunk.getSample (ch, s), reference.getSample (ch, start + s))
                    << "read " << i << " at " << start << " channel " << ch << " sample " << s;
    }
}

juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    // A FileOutputStream opens an existing file at its end, so an old one would be appended to.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // 32 bits are written as IEEE float.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(),
                                                                          bitsPerSample, {}, 0));
    // The writer owns the stream once it has been created; without a writer the unique_ptr still
    // deletes it.
    if (writer != nullptr)
        stream.release();

    jassert (writer != nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // The writer is destroyed on return, which completes the WAV header and closes the file.
    return file;
}

int runCommand (const juce::StringArray& arguments, int timeoutMs)
{
    SpawnedProcess process;

    if (! process.start (arguments))
        return -1;

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        // A program that could not start, ran out of time or died from a signal gives -1, so
        // comparing with 0 covers every failure.
        return -1;
    }

    return (int) process.getExitCode();
}

juce::File convertWith (const juce::File& wav, const juce::File& target)
{
    target.deleteFile();
    const auto extension = target.getFileExtension().toLowerCase();
    // Only .mp3 goes to lame, at 192 kbit/s; for the rest sox derives the format from the target's
    // name.
    const auto arguments = extension == ".mp3"
                               ? juce::StringArray { "lame", "--quiet", "-b", "192", wav.getFullPathName(), target.getFullPathName() }
                               : juce::StringArray { "sox", "-q", wav.getFullPathName(), target.getFullPathName() };
    const int exitCode = runCommand (arguments);
    jassert (exitCode == 0);
    juce::ignoreUnused (exitCode);
    return target;
}

juce::AudioBuffer<float> readWholeFile (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // An unreadable file gives an empty buffer and leaves *sampleRate untouched.
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);

    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    return buffer;
}
} // namespace lumetra::test
