#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads FLAC (".flac") through the system's libFLAC.

    Takes the place of JUCE's FLAC reader, which copies as many channels out of
    every frame as the stream header names: a corrupt frame with fewer channels
    has it read through uninitialised pointers. Reading only: there is no writer.
*/
class LibFlacAudioFormat : public juce::AudioFormat
{
public:
    LibFlacAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Always nullptr: the player only reads. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRate, unsigned int numberOfChannels,
                                              int bitsPerSample, const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibFlacAudioFormat)
};
