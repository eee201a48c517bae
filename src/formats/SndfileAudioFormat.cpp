/*
 * Serves one container family per instance: the family picks the name and extensions, then goes to
 * each reader opened.
 */
#include "SndfileAudioFormat.h"

SndfileAudioFormat::SndfileAudioFormat (SndfileAudioFormatReader::Family familyToRead)
    : ReadOnlyAudioFormat (familyToRead == SndfileAudioFormatReader::Family::wav ? "WAV file" : "AIFF file",
                           familyToRead == SndfileAudioFormatReader::Family::wav ? ".wav .bwf" : ".aiff .aif",
                           { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 },
                           { 8, 16, 24, 32, 64 }),
      family (familyToRead)
{
}

// Overridden because the reader's constructor also needs the family; the base version would only
// assert and return nullptr.
std::unique_ptr<SndfileAudioFormatReader> SndfileAudioFormat::openReader (juce::InputStream* stream)
{
    return std::make_unique<SndfileAudioFormatReader> (stream, family);
}
