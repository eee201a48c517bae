#include "LibFlacAudioFormat.h"

#include "LibFlacAudioFormatReader.h"

LibFlacAudioFormat::LibFlacAudioFormat()
    : juce::AudioFormat ("FLAC file", ".flac")
{
}

juce::Array<int> LibFlacAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
}

juce::Array<int> LibFlacAudioFormat::getPossibleBitDepths() { return { 16, 24 }; }

juce::AudioFormatReader* LibFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                              bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<LibFlacAudioFormatReader> (sourceStream);

    if (reader->isOpen())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* LibFlacAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                              const juce::StringPairArray&, int)
{
    return nullptr;
}
