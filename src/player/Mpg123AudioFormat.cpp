/*
 * Describes MP3 to JUCE: name, extension, the MPEG-1, 2 and 2.5 sample rates, one bit depth.
 */
#include "Mpg123AudioFormat.h"

Mpg123AudioFormat::Mpg123AudioFormat()
    : ReadOnlyAudioFormat ("MP3 file", ".mp3")
{
}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths() { return { 32 }; }
