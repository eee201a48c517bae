#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "timing/PresentationQueue.h"

#include <atomic>
#include <limits>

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

    /** Message thread, while no block flows: room for the readings of `leadSeconds` of
        blocks of at least `blockSize` samples, the most the output can hold ahead. */
    void prepareHandOver (double sampleRate, int blockSize);

    /** Audio thread, under the hub's lock: measures the block and queues the reading,
        to be shown once the block is heard (`presentationMs`, on the clock of
        juce::Time::getMillisecondCounterHiRes; 0 shows it at the next tick). */
    void updateLevel (const juce::AudioSourceChannelInfo& info, LevelType type, int channel,
                      double presentationMs = 0.0) noexcept;

    /** Message thread: the reading shown, in dB, as a readout says it. */
    juce::String getReadout() const;

    /** Bar height in pixels for a level, in a meter of the given height. */
    static int barHeightFor (float db, int height) noexcept;
    /** The rows that differ between a bar `barBefore` and one `barAfter` pixels high. */
    static juce::Rectangle<int> rowsChangedBetween (int barBefore, int barAfter, int width, int height) noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    juce::ColourGradient meterGradient;
    juce::Image meterFill; // the gradient over the whole meter, drawn once per size
    // The reading being heard: set by the timer from `readings`, read by paint.
    std::atomic<float> levelDb { -80.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> levelSmoother;
    // Audio thread to message thread: each block's reading with the time it is heard.
    PresentationQueue<1> readings;

    /** The reading of the last block measured, heard or not (NaN before the first). */
    float getNewestReading() const noexcept
    {
        PresentationQueue<1>::Values newest { std::numeric_limits<float>::quiet_NaN() };
        readings.readNewest (newest);
        return newest[0];
    }

private:
    int paintedBarHeight = -1; // message thread: the bar height last painted

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterComponent)
};
