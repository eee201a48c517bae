// A file's title, artist and album as its format's library reads them, from files the
// usual taggers wrote: what the desktop's media controls show for it.
#include "formats/TrackTags.h"
#include "formats/PlayerFormats.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
struct TagCase
{
    const char* name;
    const char* file;
    const char* command; // makes $OUT from the untagged WAV $SRC
    const char* title;
    const char* artist;
    const char* album;
};

void PrintTo (const TagCase& c, std::ostream* os) { *os << c.name; }

const TagCase tagCases[] = {
    { "wavRiffInfo", "tagged.wav",
      "ffmpeg -loglevel error -i $SRC -c copy -metadata title='Wav Title' -metadata artist='Wav Artist' "
      "-metadata album='Wav Album' $OUT",
      "Wav Title", "Wav Artist", "Wav Album" },
    { "aiffNameAndAuth", "tagged.aiff", "ffmpeg -loglevel error -i $SRC -metadata title='Aiff Title' -metadata author='Aiff Artist' $OUT",
      "Aiff Title", "Aiff Artist", "" },
    // Names in any case; the first of a name counts.
    { "flacVorbisComments", "tagged.flac",
      "flac -s -T title='Flac Title' -T TITLE='Second Title' -T Artist='Flac Artist' -T ALBUM='Flac Album' $SRC -o $OUT",
      "Flac Title", "Flac Artist", "Flac Album" },
    { "mp3Id3v2Utf16", "tagged.mp3", "LC_ALL=C.UTF-8 lame --quiet --id3v2-only --id3v2-utf16 --tt 'Ünïcode Tïtle' --ta 'Mp3 Artist' $SRC $OUT",
      "Ünïcode Tïtle", "Mp3 Artist", "" },
    // ID3v1 alone, its bytes ISO 8859-1 (lame converts from the locale's UTF-8).
    { "mp3Id3v1Latin1", "tagged.mp3", "LC_ALL=C.UTF-8 lame --quiet --id3v1-only --tt 'Café' --tl 'Old Album' $SRC $OUT",
      "Café", "", "Old Album" },
    { "untaggedMp3", "plain.mp3", "lame --quiet $SRC $OUT", "", "", "" },
    { "untaggedWav", "plain.wav", "cp $SRC $OUT", "", "", "" },
};

class TrackTagsOfFiles : public ::testing::TestWithParam<TagCase>
{
};

TEST_P (TrackTagsOfFiles, AreReadByTheFormatsLibrary)
{
    const auto& tagCase = GetParam();
    TempFolder folder;
    const auto source = writeWav (folder.file ("source.wav"), makeSine (2, 44100, 1000.0, 44100.0, 0.3f), 44100.0);
    const auto out = folder.file (tagCase.file);
    ASSERT_EQ (runCommand ({ "bash", "-c", "SRC='" + source.getFullPathName() + "' OUT='" + out.getFullPathName() + "' && " + tagCase.command }), 0);

    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    const auto reader = PlayerFormats::createReaderFor (formats, out.createInputStream());
    ASSERT_NE (reader, nullptr);

    const auto tags = TrackTags::of (reader->metadataValues);
    EXPECT_EQ (tags.title, juce::String::fromUTF8 (tagCase.title));
    EXPECT_EQ (tags.artist, juce::String::fromUTF8 (tagCase.artist));
    EXPECT_EQ (tags.album, juce::String::fromUTF8 (tagCase.album));
}

INSTANTIATE_TEST_SUITE_P (Taggers, TrackTagsOfFiles, ::testing::ValuesIn (tagCases), CaseName());

TEST (TrackTags, BytesAreUtf8WhereValidElseLatin1CutAtNulAndTrimmed)
{
    EXPECT_EQ (TrackTags::textOf ("Caf\xc3\xa9 ", 6), juce::String::fromUTF8 ("Café"));
    EXPECT_EQ (TrackTags::textOf ("Caf\xe9", 4), juce::String::fromUTF8 ("Café"));
    // A fixed-width field: what follows the NUL is padding.
    EXPECT_EQ (TrackTags::textOf ("Title\0junk", 10), "Title");
    EXPECT_EQ (TrackTags::textOf ("   ", 3), "");
    EXPECT_EQ (TrackTags::textOf (nullptr, 5), "");
}
} // namespace
