#pragma once

#include "player/AudioPlayerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's content: hosts the player panel and nothing else. */
class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    AudioPlayerComponent audioPlayer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
