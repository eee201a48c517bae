#pragma once

#include "ReaderLimits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <type_traits>

/** A format the player only reads, through a Reader class that takes ownership of
    its stream in its constructor and reports isOpen(). A reader is handed out only
    when the stream passes the format's own check and the reader keeps within
    ReaderLimits, whoever asks: the transport's load or the overview's thumbnail. */
template <typename Reader>
class ReadOnlyAudioFormat : public juce::AudioFormat
{
public:
    ReadOnlyAudioFormat (const juce::String& name, const juce::String& extensions, juce::Array<int> sampleRates,
                         juce::Array<int> bitDepths)
        : juce::AudioFormat (name, juce::StringArray::fromTokens (extensions, false)),
          possibleSampleRates (std::move (sampleRates)),
          possibleBitDepths (std::move (bitDepths))
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return possibleSampleRates; }
    juce::Array<int> getPossibleBitDepths() override { return possibleBitDepths; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        if (sourceStream == nullptr)
            return nullptr;

        const auto start = sourceStream->getPosition();
        const bool accepted = acceptsStream (*sourceStream);
        sourceStream->setPosition (start);

        if (accepted)
        {
            auto reader = openReader (sourceStream);

            if (reader != nullptr && reader->isOpen() && ReaderLimits::allow (*reader))
                return reader.release();

            // The format manager tries the next format on the same stream.
            if (reader != nullptr)
                reader->input = nullptr;
            sourceStream->setPosition (start);
        }

        if (deleteStreamIfOpeningFails)
            delete sourceStream;

        return nullptr;
    }

    /** Always nullptr: there is no writer. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override
    {
        return nullptr;
    }

    using juce::AudioFormat::createWriterFor;

protected:
    /** False for a stream this format must not try to read (another format's file, or a
        corrupt one its decoder would mishandle). May move the stream's position. */
    virtual bool acceptsStream (juce::InputStream&) { return true; }

    /** A reader that owns the stream, open or not. Readers whose constructor needs more
        than the stream come from a format that overrides this. */
    virtual std::unique_ptr<Reader> openReader (juce::InputStream* stream)
    {
        if constexpr (std::is_constructible_v<Reader, juce::InputStream*>)
            return std::make_unique<Reader> (stream);
        else
        {
            jassertfalse;
            return nullptr;
        }
    }

private:
    const juce::Array<int> possibleSampleRates, possibleBitDepths;
};
