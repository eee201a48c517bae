#pragma once

#include "DeclaresChannelLayout.h"
#include "ReportsDataEnd.h"
#include "SndfileHeaderPatches.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

struct sf_private_tag;

/** A libsndfile decoder over a JUCE input stream, for one family of container
    formats (WAV or AIFF) and every codec libsndfile reads inside them.

    Integer codecs (PCM of any depth, A-law, µ-law, ADPCM, GSM) give 32-bit integers,
    left-aligned as JUCE's readers give them; float and double data gives floats.
    The length is the audio actually present: libsndfile trims a header's size
    that is a placeholder or runs past the end of the file.

    Like every AudioFormatReader, one thread at a time.
*/
class SndfileAudioFormatReader : public juce::AudioFormatReader,
                                 public DeclaresChannelLayout,
                                 public ReportsDataEnd
{
public:
    enum class Family
    {
        wav, // RIFF/RIFX WAVE, WAVE_FORMAT_EXTENSIBLE, RF64
        aiff // AIFF and AIFF-C
    };

    /** Takes ownership of the stream; check isOpen() before use. */
    SndfileAudioFormatReader (juce::InputStream* sourceStream, Family family);
    ~SndfileAudioFormatReader() override;

    bool isOpen() const noexcept { return file != nullptr; }

    /** What libsndfile reads through: the stream, with a few header bytes corrected. */
    struct StreamView
    {
        juce::InputStream* input = nullptr;
        std::vector<SndfileHeaderPatches::Patch> patches;
    };

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** The layout the file declares (a WAVE_FORMAT_EXTENSIBLE mask, an AIFF-C CHAN chunk),
        else JUCE's guess for the channel count. */
    juce::AudioChannelSet getChannelLayout() override;

    /** The positions the file declares, in file order, or an empty array. */
    juce::Array<juce::AudioChannelSet::ChannelType> getDeclaredChannelTypes() const override;

private:
    static juce::String nameOf (Family family);
    bool open (Family family);
    void seekTo (juce::int64 sample);

    StreamView view;
    sf_private_tag* file = nullptr;
    juce::Array<juce::AudioChannelSet::ChannelType> declaredTypes;
    juce::int64 filePosition = 0, fileStart = 0;
    bool seeksByDecoding = false;
    std::vector<int> interleavedInts;
    std::vector<float> interleavedFloats;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SndfileAudioFormatReader)
};
