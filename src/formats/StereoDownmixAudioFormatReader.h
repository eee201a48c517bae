#pragma once

#include "ReportsDataEnd.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>
#include <vector>

/** A file of more than two channels read as stereo: every channel folded into left
    and right with the ITU-R BS.775 coefficients (front left and right in full, centre
    into both sides and each surround into its own side at -3 dB, LFE left out), the
    whole matrix scaled so that full scale in every channel still fits in full scale.

    The layout is the one the file declares (a WAV file's channel mask, an AIFF-C
    file's CHAN chunk), or for other files the usual order for their channel count (FLAC's and WAV's defaults: L R C,
    FL FR BL BR, FL FR FC BL BR, FL FR FC LFE BL BR, FL FR FC LFE BC SL SR,
    FL FR FC LFE BL BR SL SR). Channels of no known position go to both sides at -3 dB.

    Reads on the transport's read-ahead thread, in chunks through a buffer made once,
    so the audio thread never sees the extra channels. One thread at a time.
*/
class StereoDownmixAudioFormatReader : public juce::AudioFormatReader,
                                       public ReportsDataEnd
{
public:
    explicit StereoDownmixAudioFormatReader (std::unique_ptr<juce::AudioFormatReader> fileReader);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** The weights of each file channel in the left and right outputs, in file order. */
    const std::vector<std::array<float, 2>>& getWeights() const noexcept { return weights; }

    /** The channel types of a file's channels in file order, from what it declares or,
        failing that, the usual order for its channel count. */
    static juce::Array<juce::AudioChannelSet::ChannelType> channelTypesOf (juce::AudioFormatReader& fileReader);

    /** Weights for channels of these types, normalised so that no output can clip. */
    static std::vector<std::array<float, 2>> weightsFor (const juce::Array<juce::AudioChannelSet::ChannelType>& types);

private:
    static constexpr int chunkSize = 4096;

    std::unique_ptr<juce::AudioFormatReader> source;
    std::vector<std::array<float, 2>> weights;
    juce::AudioBuffer<float> chunk;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoDownmixAudioFormatReader)
};
