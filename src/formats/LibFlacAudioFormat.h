#pragma once

#include "LibFlacAudioFormatReader.h"
#include "ReadOnlyAudioFormat.h"

/** Reads FLAC (".flac") through the system's libFLAC.

    Takes the place of JUCE's FLAC reader, which copies as many channels out of
    every frame as the stream header names: a corrupt frame with fewer channels
    has it read through uninitialised pointers. Reading only: there is no writer.
*/
class LibFlacAudioFormat : public ReadOnlyAudioFormat<LibFlacAudioFormatReader>
{
public:
    LibFlacAudioFormat();

protected:
    bool acceptsStream (juce::InputStream& stream) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibFlacAudioFormat)
};
