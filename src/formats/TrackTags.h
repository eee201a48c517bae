#pragma once

#include <juce_core/juce_core.h>

/** A file's own title, artist and album, as its format's library reads them from its
    tags (ID3, Vorbis comments, RIFF INFO, AIFF's NAME chunk). A reader keeps them in its
    metadataValues under this class's keys, so they pass through whatever wraps it. */
class TrackTags
{
public:
    juce::String title, artist, album;

    /** What a reader's metadataValues hold; empty strings where the file has no tag. */
    static TrackTags of (const juce::StringPairArray& metadataValues);

    /** Keeps the tags that are there (not empty) in a reader's metadataValues. */
    void storeIn (juce::StringPairArray& metadataValues) const;

    /** A tag's bytes as text: UTF-8 where they are valid UTF-8, else ISO 8859-1, which
        older taggers wrote without saying so. Cut at the first NUL, trimmed. */
    static juce::String textOf (const char* bytes, size_t maxBytes);

private:
    static constexpr const char* titleKey = "lumetra.tag.title";
    static constexpr const char* artistKey = "lumetra.tag.artist";
    static constexpr const char* albumKey = "lumetra.tag.album";
};
