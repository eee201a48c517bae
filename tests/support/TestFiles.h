#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lumetra::test
{
/** A folder of its own for a test, removed with the object. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

/** Writes a WAV (16-bit unless told) with JUCE's writer. */
juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 16);

/** Runs a command line and returns its exit code; the output is discarded. */
int runCommand (const juce::StringArray& arguments, int timeoutMs = 60000);

/** Converts a file with sox (WAV, AIFF, FLAC) or lame (MP3), chosen by the target's extension. */
juce::File convertWith (const juce::File& wav, const juce::File& target);

/** Reads a whole file through a freshly registered format manager. */
juce::AudioBuffer<float> readWholeFile (const juce::File& file, double* sampleRate = nullptr);

/** Reads chunks of up to maxChunk frames at random positions (backwards, forwards,
    past the end) and expects each to equal the reference decode sample for sample. */
void expectReadsAnywhereMatch (juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& reference, int maxChunk,
                               juce::int64 seed);
} // namespace lumetra::test
