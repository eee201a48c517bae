#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>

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

/** numChannels channels of a sine; channel c is delayed by a quarter period per channel
    so that channels differ but stay correlated. */
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude,
                                   double phaseStepPerChannel = 0.0);

/** Uniform noise in [-amplitude, amplitude] from a fixed seed. */
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, juce::int64 seed);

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

/** Runs the message loop until the condition holds or the time is up. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

/** Runs the message loop for a while. */
void pump (int milliseconds);
} // namespace lumetra::test
