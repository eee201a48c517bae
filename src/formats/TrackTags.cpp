/*
 * Carries title, artist and album to and from a reader's metadataValues, and decodes raw tag bytes
 * into text.
 */
#include "TrackTags.h"

TrackTags TrackTags::of (const juce::StringPairArray& metadataValues)
{
    return { metadataValues.getValue (titleKey, {}), metadataValues.getValue (artistKey, {}),
             metadataValues.getValue (albumKey, {}) };
}

void TrackTags::storeIn (juce::StringPairArray& metadataValues) const
{
    const std::pair<const char*, const juce::String*> tags[] { { titleKey, &title }, { artistKey, &artist }, { albumKey, &album } };

    // An empty tag is skipped, so a value already stored under its key stays.
    for (const auto& [key, text] : tags)
        if (text->isNotEmpty())
            metadataValues.set (key, *text);
}

juce::String TrackTags::textOf (const char* bytes, size_t maxBytes)
{
    if (bytes == nullptr)
        return {};

    // maxBytes bounds the scan, so a fixed-width field need not end in NUL.
    size_t length = 0;
    while (length < maxBytes && bytes[length] != 0)
        ++length;

    if (juce::CharPointer_UTF8::isValidString (bytes, (int) length))
        return juce::String::fromUTF8 (bytes, (int) length).trim();

    // Each byte of ISO 8859-1 is the code point of the same number.
    juce::String text;
    // Code points from 0x80 to 0xFF take two bytes each in UTF-8.
    text.preallocateBytes (length * 2);
    for (size_t i = 0; i < length; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) bytes[i]);

    return text.trim();
}
