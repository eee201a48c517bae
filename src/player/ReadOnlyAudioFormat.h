#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** A compressed format the player only reads, through a Reader class that takes
    ownership of its stream in its constructor and reports isOpen(). */
template <typename Reader>
class ReadOnlyAudioFormat : public juce::AudioFormat
{
public:
    using juce::AudioFormat::AudioFormat;

    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        auto reader = std::make_unique<Reader> (sourceStream);

        if (reader->isOpen())
            return reader.release();

        // The format manager tries the next format on the same stream.
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;

        return nullptr;
    }

    /** Always nullptr: there is no writer. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override
    {
        return nullptr;
    }

    using juce::AudioFormat::createWriterFor;
};
