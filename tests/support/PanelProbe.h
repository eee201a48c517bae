/*
 * Lets tests see what the player shows on screen, by searching the desktop's top-level windows for
 * an alert and by comparing the play button's text and colours with those expected in each state.
 */
#pragma once

#include "player/AudioPlayerComponent.h"

namespace lumetra::test
{
/** The load-failure alert currently on screen, if any. */
inline juce::AlertWindow* findAlert()
{
    // The desktop lists top-level components only; the pointer returned is not owned by the
    // caller.
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            return alert;

    return nullptr;
}

inline bool showsPlayFace (const AudioPlayerComponent& panel)
{
    return panel.playButton.getButtonText() == "Play"
           && panel.playButton.findColour (juce::TextButton::buttonColourId) == juce::Colour (0xff90ee90);
}

inline bool showsStopFace (const AudioPlayerComponent& panel)
{
    return panel.playButton.getButtonText() == "Stop"
           && panel.playButton.findColour (juce::TextButton::buttonColourId) == juce::Colour (0xffff8c00)
           && panel.playButton.findColour (juce::TextButton::textColourOffId) == juce::Colour (0xffffffff);
}
} // namespace lumetra::test
