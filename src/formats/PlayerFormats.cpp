#include "PlayerFormats.h"

#include "FfmpegAudioFormat.h"
#include "LibFlacAudioFormat.h"
#include "Mpg123AudioFormat.h"
#include "ReaderLimits.h"
#include "SndfileAudioFormat.h"
#include "WavMpegAudioFormat.h"

void PlayerFormats::registerAll (juce::AudioFormatManager& formats)
{
    // Before the WAV format, which would take MP3 data in a WAV file with an estimated length.
    formats.registerFormat (new WavMpegAudioFormat(), false);
    formats.registerFormat (new SndfileAudioFormat (SndfileAudioFormatReader::Family::wav), true);
    formats.registerFormat (new SndfileAudioFormat (SndfileAudioFormatReader::Family::aiff), false);
    formats.registerFormat (new LibFlacAudioFormat(), false);
#if JUCE_USE_OGGVORBIS
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
#endif
    formats.registerFormat (new Mpg123AudioFormat(), false);
    // Last: only what every other format refuses reaches it.
    formats.registerFormat (new FfmpegAudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatReader> PlayerFormats::createReaderFor (juce::AudioFormatManager& formats,
                                                                         std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    // Ours apply the limits themselves; JUCE's Ogg reader does not.
    if (reader == nullptr || ! ReaderLimits::allow (*reader))
        return nullptr;

    return reader;
}
