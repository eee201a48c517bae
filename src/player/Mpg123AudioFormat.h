#pragma once

#include "Mpg123AudioFormatReader.h"
#include "ReadOnlyAudioFormat.h"

/** Reads MPEG audio (".mp3") through the system's libmpg123.

    Takes the place of JUCE's own MP3 decoder, whose Layer III code indexes past a
    granule's values on some corrupt files. Reading only: there is no writer.
*/
class Mpg123AudioFormat : public ReadOnlyAudioFormat<Mpg123AudioFormatReader>
{
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormat)
};
