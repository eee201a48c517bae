/*
 * Lays the player panel over the window's whole content area.
 */
#include "MainComponent.h"

MainComponent::MainComponent()
{
    // Being opaque obliges paint() to fill every pixel.
    setOpaque (true);
    setSize (900, 640);
    addAndMakeVisible (audioPlayer);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    audioPlayer.setBounds (getLocalBounds());
}
