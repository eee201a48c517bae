#pragma once

#include "FfmpegAudioFormatReader.h"
#include "ReadOnlyAudioFormat.h"

/** The last format tried: FFmpeg's libraries for the files of the offered types that
    every other format refuses because of their codec. Reading only. */
class FfmpegAudioFormat : public ReadOnlyAudioFormat<FfmpegAudioFormatReader>
{
public:
    FfmpegAudioFormat();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FfmpegAudioFormat)
};
