/*
 * Folds all channels of a wrapped reader into two float channels. The constructor finds a type for
 * each file channel, turns the types into pairs of left and right weights and makes the block
 * buffer. readSamples() then pulls the source through that buffer block by block, converts integer
 * samples to float and adds each weighted channel to the outputs. Weights and buffer channels
 * share one index, so both must stay in file order.
 */
#include "StereoDownmixAudioFormatReader.h"

#include "DeclaresChannelLayout.h"

namespace
{
using Type = juce::AudioChannelSet::ChannelType;

/** WAVE_FORMAT_EXTENSIBLE's default masks by channel count, which are also FLAC's
    (and Vorbis's) defined orders; JUCE's channel types are the mask's bits plus one. */
juce::Array<Type> defaultTypesFor (int numChannels)
{
    // Indexed by channel count. For 4 channels, 0x33 has bits 0, 1, 4 and 5 set, which gives types
    // 1, 2, 5 and 6: left, right, left surround, right surround.
    static const std::array<int, 9> masks { 0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3f, 0x70f, 0x63f };

    juce::Array<Type> types;
    if (numChannels < (int) masks.size())
    {
        const juce::BigInteger mask (masks[(size_t) numChannels]);
        for (int bit = mask.findNextSetBit (0); bit >= 0; bit = mask.findNextSetBit (bit + 1))
            types.add (static_cast<Type> (bit + 1));
    }

    // Nine or more channels have no mask, so all of them become discrete here; sideOf() gives
    // those no side and they go to both outputs.
    while (types.size() < numChannels)
        types.add (juce::AudioChannelSet::discreteChannel0);

    return types;
}

/** -1 left, +1 right, 0 both sides; LFE is handled apart. */
int sideOf (Type type)
{
    switch (type)
    {
        case juce::AudioChannelSet::left:
        case juce::AudioChannelSet::leftSurround:
        case juce::AudioChannelSet::leftCentre:
        case juce::AudioChannelSet::leftSurroundSide:
        case juce::AudioChannelSet::topFrontLeft:
        case juce::AudioChannelSet::topRearLeft:
        case juce::AudioChannelSet::leftSurroundRear:
        case juce::AudioChannelSet::wideLeft:
            return -1;
        case juce::AudioChannelSet::right:
        case juce::AudioChannelSet::rightSurround:
        case juce::AudioChannelSet::rightCentre:
        case juce::AudioChannelSet::rightSurroundSide:
        case juce::AudioChannelSet::topFrontRight:
        case juce::AudioChannelSet::topRearRight:
        case juce::AudioChannelSet::rightSurroundRear:
        case juce::AudioChannelSet::wideRight:
            return 1;
        default:
            return 0;
    }
}
} // namespace

// The format name is read before fileReader is moved from, and source is declared ahead of weights
// and chunk because both are built from it.
StereoDownmixAudioFormatReader::StereoDownmixAudioFormatReader (std::unique_ptr<juce::AudioFormatReader> fileReader)
    : juce::AudioFormatReader (nullptr, fileReader->getFormatName()),
      source (std::move (fileReader)),
      weights (weightsFor (channelTypesOf (*source))),
      chunk ((int) source->numChannels, chunkSize)
{
    sampleRate = source->sampleRate;
    lengthInSamples = source->lengthInSamples;
    numChannels = 2;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    metadataValues = source->metadataValues;
}

juce::Array<juce::AudioChannelSet::ChannelType> StereoDownmixAudioFormatReader::channelTypesOf (juce::AudioFormatReader& fileReader)
{
    // A declared list of another length is passed over, so the result has one type per channel and
    // readSamples() can index the weights by channel.
    const auto count = (int) fileReader.numChannels;

    // Only a layout the file itself declares counts: getChannelLayout() falls back to
    // JUCE's guess for the count, which for 7 and 8 channels is a cinema layout
    // without LFE, unlike the usual order.
    if (const auto* declaring = dynamic_cast<const DeclaresChannelLayout*> (&fileReader))
        if (const auto types = declaring->getDeclaredChannelTypes(); types.size() == count)
            return types;

    return defaultTypesFor (count);
}

std::vector<std::array<float, 2>> StereoDownmixAudioFormatReader::weightsFor (const juce::Array<juce::AudioChannelSet::ChannelType>& types)
{
    const float minus3dB = juce::MathConstants<float>::sqrt2 / 2.0f;
    std::vector<std::array<float, 2>> result;

    for (auto type : types)
    {
        // LFE, left and right are tested before sideOf(), which would put LFE on both sides and
        // give left and right only -3 dB.
        if (type == juce::AudioChannelSet::LFE || type == juce::AudioChannelSet::LFE2)
            result.push_back ({ 0.0f, 0.0f });
        else if (type == juce::AudioChannelSet::left)
            result.push_back ({ 1.0f, 0.0f });
        else if (type == juce::AudioChannelSet::right)
            result.push_back ({ 0.0f, 1.0f });
        else if (const auto side = sideOf (type); side < 0)
            result.push_back ({ minus3dB, 0.0f });
        else if (side > 0)
            result.push_back ({ 0.0f, minus3dB });
        else
            result.push_back ({ minus3dB, minus3dB });
    }

    // Every channel at full scale in phase must still fit: divide by the larger sum.
    float largest = 0.0f;
    for (size_t side = 0; side < 2; ++side)
    {
        float sum = 0.0f;
        for (const auto& w : result)
            sum += w[side];
        largest = juce::jmax (largest, sum);
    }

    // For six channels in the usual order each side sums to 1 + 0.707 + 0.707 = 2.414, so front
    // left drops to 0.414 and centre to 0.293. One divisor for both sides keeps the balance. Sums
    // of 1 or less are not raised.
    if (largest > 1.0f)
        for (auto& w : result)
            for (auto& value : w)
                value /= largest;

    return result;
}

bool StereoDownmixAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels,
                                                  int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                                  int numSamples)
{
    bool allRead = true;
    const auto* reporting = dynamic_cast<const ReportsDataEnd*> (source.get());
    dataEnd = -1;

    for (int done = 0; done < numSamples;)
    {
        // A request for 10000 samples is read as 4096, 4096 and 1808.
        const int n = juce::jmin (chunkSize, numSamples - done);
        auto* const* channels = chunk.getArrayOfWritePointers();
        // The read stands before `&& allRead`, so later blocks are still read after one has
        // failed.
        allRead = source->read (reinterpret_cast<int* const*> (channels), chunk.getNumChannels(),
                                startSampleInFile + done, n, false)
                  && allRead;

        // The first end the source reports during this call is kept; later blocks do not replace
        // it.
        if (reporting != nullptr && dataEnd < 0)
            dataEnd = reporting->getDataEnd();

        // An integer source has written 32-bit integers into the float buffer, which are converted
        // in place.
        if (! source->usesFloatingPointData)
            for (int c = 0; c < chunk.getNumChannels(); ++c)
                juce::FloatVectorOperations::convertFixedToFloat (channels[c], reinterpret_cast<const int*> (channels[c]),
                                                                  1.0f / (float) 0x7fffffff, n);

        for (int out = 0; out < juce::jmin (2, numDestChannels); ++out)
        {
            if (destChannels[out] == nullptr)
                continue;

            // This reader declares float data, so its destination holds floats.
            auto* dest = reinterpret_cast<float*> (destChannels[out]) + startOffsetInDestBuffer + done;
            // The channels are added up below, so the destination must start from silence.
            juce::FloatVectorOperations::clear (dest, n);

            for (int in = 0; in < chunk.getNumChannels(); ++in)
                if (const auto w = weights[(size_t) in][(size_t) out]; w != 0.0f)
                    juce::FloatVectorOperations::addWithMultiply (dest, chunk.getReadPointer (in), w, n);
        }

        done += n;
    }

    return allRead;
}
