/*
 * Describes the FLAC format to JUCE: its name, file extension, and the sample rates and bit depths
 * listed.
 */
#include "LibFlacAudioFormat.h"

LibFlacAudioFormat::LibFlacAudioFormat()
    : ReadOnlyAudioFormat ("FLAC file", ".flac")
{
}

juce::Array<int> LibFlacAudioFormat::getPossibleSampleRates()
{
    // In Hz, ascending.
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
}

juce::Array<int> LibFlacAudioFormat::getPossibleBitDepths() { return { 16, 24 }; }
