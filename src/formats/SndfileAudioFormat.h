#pragma once

#include "ReadOnlyAudioFormat.h"
#include "SndfileAudioFormatReader.h"

/** Reads WAV (".wav .bwf") or AIFF (".aiff .aif") files through the system's libsndfile,
    with every codec it decodes in them (PCM 8 to 64 bits, A-law, µ-law, ADPCM, GSM).

    Takes the place of JUCE's WAV and AIFF readers, which refuse most codecs and misread
    AIFF samples that are not whole bytes. Reading only: there is no writer.
*/
class SndfileAudioFormat : public ReadOnlyAudioFormat<SndfileAudioFormatReader>
{
public:
    explicit SndfileAudioFormat (SndfileAudioFormatReader::Family familyToRead);

    bool isCompressed() override { return false; }

protected:
    std::unique_ptr<SndfileAudioFormatReader> openReader (juce::InputStream* stream) override;

private:
    const SndfileAudioFormatReader::Family family;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SndfileAudioFormat)
};
