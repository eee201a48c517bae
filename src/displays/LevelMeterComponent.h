#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** A vertical bar showing one output channel's peak or RMS level in dB,
    rising at once and falling along a linear ramp (set by the hub's prepare).
*/
class LevelMeterComponent : public juce::Component,
                            public juce::Timer
{
public:
    enum class LevelType
    {
        peak,
        rms
    };

    LevelMeterComponent();

    /** Audio thread, under the hub's lock: measures the block and updates levelDb. */
    void updateLevel (const juce::AudioSourceChannelInfo& info, LevelType type, int channel) noexcept;

    /** Bar height in pixels for a level, in a meter of the given height. */
    static int barHeightFor (float db, int height) noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    juce::ColourGradient meterGradient;
    juce::Image meterFill; // the gradient over the whole meter, drawn once per size
    // Written by the audio thread, read by paint on the message thread.
    std::atomic<float> levelDb { -80.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> levelSmoother;

private:
    int paintedBarHeight = -1; // message thread: the bar height last painted

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterComponent)
};
