/*
 * Gives the base class the name, extensions, rates and 32-bit depth offered.
 */
#include "FfmpegAudioFormat.h"

FfmpegAudioFormat::FfmpegAudioFormat()
    : ReadOnlyAudioFormat ("FFmpeg", ".wav .aif .aiff .aifc .flac .mp3",
                           { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000 }, { 32 })
{
}
