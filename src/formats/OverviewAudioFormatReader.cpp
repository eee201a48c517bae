/*
 * Wraps another reader and presents its audio on a stretched or shrunken time line, with the
 * factors fixed once in the constructor. Both read paths turn scaled positions into file positions
 * through fileRangeOf. Levels then come from the source or, for a tiny file, from the copy in
 * memory, while readSamples goes to the source for each sample.
 */
#include "OverviewAudioFormatReader.h"

namespace
{
// JUCE's thumbnail cache stores a picture's rate as an int.
constexpr double maxScaledRate = 1 << 30;
constexpr juce::int64 maxWholeSamples = 65536;
} // namespace

// The base class gets no stream because the source keeps its own. Bases are initialised before
// members, so the format name is read before fileReader is moved from.
OverviewAudioFormatReader::OverviewAudioFormatReader (std::unique_ptr<juce::AudioFormatReader> fileReader)
    : juce::AudioFormatReader (nullptr, fileReader->getFormatName()),
      source (std::move (fileReader))
{
    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    usesFloatingPointData = source->usesFloatingPointData;
    numChannels = source->numChannels;
    metadataValues = source->metadataValues;

    const auto length = juce::jmax ((juce::int64) 0, source->lengthInSamples);
    const auto channels = (juce::int64) juce::jmax (1u, numChannels);
    // Two bytes a point and channel.
    const auto maxPoints = juce::jmax ((juce::int64) 1, maxPictureBytes / (2 * channels));
    // With 256 channels the size limit leaves 4096 points, so it wins over minPoints.
    const auto wantedPoints = juce::jmin (minPoints, maxPoints);

    if (length > maxPoints * samplesPerPoint)
    {
        // Rounded up so the result fits: in stereo the limit is 524288 * 128 = 67108864 samples,
        // so 100000000 samples give down = 2.
        down = (length + maxPoints * samplesPerPoint - 1) / (maxPoints * samplesPerPoint);
        lengthInSamples = (length + down - 1) / down;
    }
    else if (length > 0 && length < wantedPoints * samplesPerPoint)
    {
        // Keeps the scaled rate within an int: at 48 kHz, up can reach 22369.
        const auto rateLimit = sampleRate > 0.0 ? (juce::int64) (maxScaledRate / sampleRate) : 1;
        up = juce::jlimit ((juce::int64) 1, juce::jmax ((juce::int64) 1, rateLimit),
                           (wantedPoints * samplesPerPoint + length - 1) / length);
        lengthInSamples = length * up;

        // True only when the rate limit held up back, at 48 kHz for files of 46 samples or fewer.
        if (lengthInSamples < wantedPoints * samplesPerPoint && length <= maxWholeSamples)
        {
            whole.setSize ((int) numChannels, (int) length);
            source->read (&whole, 0, (int) length, 0, true, true);
        }
    }
    else
    {
        lengthInSamples = length;
    }

    // Scaled like the length, so the duration stays the same apart from rounding.
    sampleRate = sampleRate * (double) up / (double) down;
}

juce::Range<juce::int64> OverviewAudioFormatReader::fileRangeOf (juce::int64 start, juce::int64 count) const noexcept
{
    const auto length = source->lengthInSamples;
    // The start rounds down and the end up, so partly covered samples count: with up = 22, scaled
    // [22, 44) is file sample 1.
    const auto first = juce::jlimit ((juce::int64) 0, length, juce::jmax ((juce::int64) 0, start) * down / up);
    const auto end = juce::jlimit ((juce::int64) 0, length, ((start + count) * down + up - 1) / up);
    return { first, juce::jmax (end, juce::jmin (length, first + 1)) };
}

void OverviewAudioFormatReader::readMaxLevels (juce::int64 startSample, juce::int64 numSamples,
                                               juce::Range<float>* results, int numChannelsToRead)
{
    const auto range = fileRangeOf (startSample, numSamples);

    // The count needs its own test, as fileRangeOf widens an empty request to one sample.
    if (numSamples <= 0 || range.isEmpty())
    {
        for (int c = 0; c < numChannelsToRead; ++c)
            results[c] = {};
        return;
    }

    if (whole.getNumSamples() == 0)
    {
        source->readMaxLevels (range.getStart(), range.getLength(), results, numChannelsToRead);
        return;
    }

    for (int c = 0; c < numChannelsToRead; ++c)
        results[c] = c < whole.getNumChannels()
                         ? juce::FloatVectorOperations::findMinAndMax (whole.getReadPointer (c, (int) range.getStart()),
                                                                       (int) range.getLength())
                         : juce::Range<float>();
}

bool OverviewAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                             juce::int64 startSampleInFile, int numSamples)
{
    // One of the file's samples for each scaled one: enough for anything but the levels.
    bool allRead = true;
    std::vector<int> frame ((size_t) juce::jmax (1, numDestChannels));
    std::vector<int*> pointers ((size_t) juce::jmax (1, numDestChannels));

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < numDestChannels; ++c)
            pointers[(size_t) c] = destChannels[c] != nullptr ? frame.data() + c : nullptr;

        const auto at = fileRangeOf (startSampleInFile + i, 1).getStart();
        // The read comes before the &&, so one failure doesn't skip the samples after it.
        allRead = source->read (pointers.data(), numDestChannels, at, 1, false) && allRead;

        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                destChannels[c][startOffsetInDestBuffer + i] = frame[(size_t) c];
    }

    return allRead;
}
