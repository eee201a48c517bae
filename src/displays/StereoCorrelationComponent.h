#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "timing/PresentationQueue.h"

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

    /** Message thread, while no block flows: room for the readings the output can hold ahead. */
    void prepareHandOver (double sampleRate, int blockSize);

    /** Audio thread, under the hub's lock: measures the block and queues the reading,
        to be shown once the block is heard (as LevelMeterComponent::updateLevel). */
    void updateCorrelation (const juce::AudioBuffer<float>& buffer, double presentationMs = 0.0) noexcept;

    /** Message thread: the value shown, from -1 to +1 with two decimals, as a readout says it. */
    juce::String getReadout() const;

    /** Left edge of the bar in a meter of the given width. */
    static int barXFor (float value, int width) noexcept;
    static juce::Colour barColourFor (float value) noexcept;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // The reading being heard: set by the timer from `readings`, read by paint.
    std::atomic<float> correlation { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> correlationSmoother;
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
    // Message thread: what the last paint drew.
    int paintedBarX = std::numeric_limits<int>::min();
    juce::Colour paintedColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoCorrelationComponent)
};
