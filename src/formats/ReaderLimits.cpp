/*
 * Tests a reader's declared properties against fixed bounds without reading audio.
 */
#include "ReaderLimits.h"

#include <cmath>

bool ReaderLimits::allow (const juce::AudioFormatReader& reader)
{
    // A length of zero passes; a negative one does not.
    return reader.numChannels >= 1 && reader.numChannels <= maxChannels && std::isfinite (reader.sampleRate)
           && reader.sampleRate > 0.0 && reader.sampleRate <= maxSampleRate && reader.bitsPerSample <= maxBitsPerSample
           && reader.lengthInSamples >= 0;
}
