#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

class ReportsDataEnd;

/** The file's source for the transport, whose length ends where the file's data did
    when a read came back short (a read error, or the file cut shorter while it plays):
    the transport then stops there as at the end of a file, instead of playing the
    silence the reader gives for the rest. A move of the read position forgets it, so
    a later Play reads what the file holds then.

    Read on the read-ahead thread; its length is asked on every thread. */
class EndingReaderSource : public juce::AudioFormatReaderSource
{
public:
    /** The reader is not owned and must outlive the source. */
    explicit EndingReaderSource (juce::AudioFormatReader& fileReader);

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getTotalLength() const override;

private:
    const ReportsDataEnd* const reporting; // null for a reader that cannot tell
    std::atomic<juce::int64> dataEnd { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EndingReaderSource)
};
