#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The waveform overview of the loaded file with the red play cursor.
    Dragging across it seeks the attached transport.
*/
class AudioThumbnailComponent : public juce::Component,
                                public juce::ChangeBroadcaster,
                                public juce::ChangeListener,
                                public juce::Timer
{
public:
    /** Only stores the references: the panel constructs both after this component. */
    AudioThumbnailComponent (juce::AudioDeviceManager& deviceManagerToUse, juce::AudioFormatManager& formatManager);
    ~AudioThumbnailComponent() override;

    /** Message thread: attaches a transport, or detaches it with nullptr. */
    void setTransportSource (juce::AudioTransportSource* newSource);

    /** Message thread: shows the waveform of a file; the same URL again reads nothing. */
    void setSourceURL (const juce::URL& url);

    void paint (juce::Graphics& g) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    juce::AudioThumbnail thumbnail;
    juce::AudioDeviceManager& deviceManager;
    juce::AudioThumbnailCache thumbnailCache { 5 };
    juce::AudioTransportSource* transportSource = nullptr;
    juce::URL currentURL;
    double currentPosition = 0.0;

private:
    juce::Rectangle<int> cursorArea (double position) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThumbnailComponent)
};
