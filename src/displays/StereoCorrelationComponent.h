#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <limits>

/** The left/right correlation of the output at lag zero, from -1 to +1, shown as
    a 6-pixel bar coloured red (-1) through yellow (0) to green (+1).
*/
class StereoCorrelationComponent : public juce::Component,
                                   public juce::Timer
{
public:
    StereoCorrelationComponent();

    /** Audio thread, under the hub's lock: measures the block and updates correlation. */
    void updateCorrelation (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Left edge of the bar in a meter of the given width. */
    static int barXFor (float value, int width) noexcept;
    static juce::Colour barColourFor (float value) noexcept;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // Written by the audio thread, read by paint on the message thread.
    std::atomic<float> correlation { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> correlationSmoother;

private:
    // Message thread: what the last paint drew.
    int paintedBarX = std::numeric_limits<int>::min();
    juce::Colour paintedColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoCorrelationComponent)
};
