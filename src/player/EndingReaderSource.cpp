/*
 * After each block, records the first data end the reader reports, which then replaces the file's
 * length until the next seek.
 */
#include "EndingReaderSource.h"

#include "formats/ReportsDataEnd.h"

EndingReaderSource::EndingReaderSource (juce::AudioFormatReader& fileReader)
    : juce::AudioFormatReaderSource (&fileReader, false),
      reporting (dynamic_cast<const ReportsDataEnd*> (&fileReader))
{
}

void EndingReaderSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    juce::AudioFormatReaderSource::getNextAudioBlock (info);

    // Only the first end sticks; 0 counts as one, since -1 means none.
    if (reporting != nullptr)
        if (const auto end = reporting->getDataEnd(); end >= 0 && dataEnd.load() < 0)
            dataEnd = end;
}

void EndingReaderSource::setNextReadPosition (juce::int64 newPosition)
{
    dataEnd = -1;
    juce::AudioFormatReaderSource::setNextReadPosition (newPosition);
}

juce::int64 EndingReaderSource::getTotalLength() const
{
    // Loaded once, so a seek resetting it meanwhile cannot make this return -1.
    const auto end = dataEnd.load();
    return end >= 0 ? end : juce::AudioFormatReaderSource::getTotalLength();
}
