#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A reader whose files can say where each channel belongs (a WAV file's channel mask,
    an AIFF-C file's CHAN chunk). JUCE's getChannelLayout() cannot tell such a layout
    from its own guess for the channel count, nor keep the channels' order (a channel
    set holds its types in JUCE's order); this does both. */
class DeclaresChannelLayout
{
public:
    virtual ~DeclaresChannelLayout() = default;

    /** The position of each of the file's channels in file order, as the file declares
        them, or an empty array where it declares none. */
    virtual juce::Array<juce::AudioChannelSet::ChannelType> getDeclaredChannelTypes() const = 0;
};
