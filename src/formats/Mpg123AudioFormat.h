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

    /** MPEG audio has no file signature, and libmpg123 finds frame-like bytes in
        anything: a stream counts only when it starts with an ID3v2 tag, or with
        several consecutive valid frame headers of one stream. Moves the position. */
    static bool holdsMpegAudio (juce::InputStream& stream);

protected:
    bool acceptsStream (juce::InputStream& stream) override { return holdsMpegAudio (stream); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormat)
};
