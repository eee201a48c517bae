#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** A file as the overview reads it: its time scaled by a whole factor so that the
    overview's picture, a point for every `samplesPerPoint` samples, stays within a fixed
    size whatever length the file declares, and holds at least a point for every pixel
    the overview could be wide. Without the first, a file of a few days would need
    gigabytes; without the second, the overview reads a short file itself as it paints,
    on the message thread. A file too short even for that is held here whole.

    Only its levels are read (readMaxLevels); its samples are the file's, picked or
    repeated at the scaled times. Read by one thread at a time. */
class OverviewAudioFormatReader : public juce::AudioFormatReader
{
public:
    /** The overview's samples a point (JUCE's AudioThumbnail is made with this). */
    static constexpr int samplesPerPoint = 128;
    /** The most one picture may take: the overview holds one and its cache five more. */
    static constexpr juce::int64 maxPictureBytes = 2 * 1024 * 1024;
    /** Points enough for the widest overview. */
    static constexpr juce::int64 minPoints = 8192;

    explicit OverviewAudioFormatReader (std::unique_ptr<juce::AudioFormatReader> fileReader);

    /** The file's samples a point of the picture, as a fraction: `down` / `up`. */
    juce::int64 getDownscale() const noexcept { return down; }
    juce::int64 getUpscale() const noexcept { return up; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    void readMaxLevels (juce::int64 startSample, juce::int64 numSamples, juce::Range<float>* results,
                        int numChannelsToRead) override;

    using juce::AudioFormatReader::readMaxLevels;

private:
    /** The file's samples [first, end) that scaled samples [start, start + count) cover. */
    juce::Range<juce::int64> fileRangeOf (juce::int64 start, juce::int64 count) const noexcept;

    std::unique_ptr<juce::AudioFormatReader> source;
    juce::int64 down = 1, up = 1;
    juce::AudioBuffer<float> whole; // a very short file, so the message thread never reads it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverviewAudioFormatReader)
};
