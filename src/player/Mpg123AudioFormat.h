#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads MPEG audio (".mp3") through the system's libmpg123.

    Takes the place of JUCE's own MP3 decoder, whose Layer III code indexes past a
    granule's values on some corrupt files. Reading only: there is no writer.
*/
class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();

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
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormat)
};
