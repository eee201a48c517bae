#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_dsp/juce_dsp.h>

#include "timing/PresentationQueue.h"

#include <array>
#include <atomic>

/** The 256-point spectrum of the left output channel.

    The hub feeds it on the audio thread; its timer turns the newest complete
    1,024-sample block that has been heard into levels on the message thread. It paints nothing
    itself: the player panel draws the bars from spectrumLevels (drawSpectrum).
*/
class SpectrumComponent : public juce::AudioAppComponent,
                          public juce::Timer
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numPoints = 256;

    SpectrumComponent();
    ~SpectrumComponent() override;

    void paint (juce::Graphics&) override;
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    /** Audio thread: collects channel 0 of the block; never changes the block. Each
        complete 1,024 samples are queued for the time their last sample is heard. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Audio thread, before getNextAudioBlock: when the block's first sample is heard
        (ms on juce::Time::getMillisecondCounterHiRes's clock; 0, the default, shows
        each block at the next tick). */
    void setBlockPresentationTime (double presentationMs) noexcept { blockPresentationMs = presentationMs; }

    /** Message thread, while no block flows: the rate that times samples within a
        block, and room for the blocks the output can hold ahead. */
    void prepareHandOver (double sampleRate);

    /** Fills binIndex for a device rate. Called by the hub's prepareToPlay while no block flows. */
    void fillBinIndex (double sampleRate) noexcept;

    /** Message thread: windows and transforms fftBuffer into spectrumLevels. */
    void computeSpectrum();

    /** Message thread: draws the black area and the 256 gradient bars. Called by the panel's paint. */
    void drawSpectrum (juce::Graphics& g) const;

    using Levels = std::array<int, numPoints>;

    /** The pixels, in the panel's coordinates, that differ between the bars drawn for
        `before` and for `after`. */
    juce::Rectangle<int> areaChangedBetween (const Levels& before, const Levels& after) const;

    /** The bar drawn at a horizontal position of the area (a bar owns the gap to its right). */
    int barAt (float areaX) const noexcept;

    /** The columns bar `index` is drawn in, in the component's coordinates. */
    juce::Rectangle<int> barColumn (int index) const noexcept;

    /** The readout for the pointer at a pixel of the component: the frequency there on
        the 0-20 kHz axis, and the frequency and level of the bar under it. */
    juce::String getReadoutAt (juce::Point<int> local) const;

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::blackman, true };
    std::array<float, fftSize> sampleFifo;
    std::array<float, 2 * fftSize> fftBuffer;
    int fifoFill = 0;
    // Audio thread to message thread: complete blocks with the time they are heard.
    PresentationQueue<fftSize> blocks;

    juce::Rectangle<float> spectrumArea { 425.0f, 250.0f, 325.0f, 170.0f };
    std::array<int, numPoints> binIndex {};
    Levels spectrumLevels {};
    float barStep = spectrumArea.getWidth() / (float) numPoints;

    // Message thread: one tick of the 40 ms frame timer.
    void timerCallback() override;

    /** The bars' gradient over the whole area, drawn once: each bar is a piece of it. */
    juce::Image barFill;

    /** The area as last drawn (black and bars) and the levels it shows: message thread.
        Each frame draws again only the pixels that changed bars cover differently. */
    mutable juce::Image barsImage;
    mutable std::array<int, numPoints> renderedLevels {};

private:
    void pushSample (float sample, double presentationMs) noexcept;

    double handOverRate = 0.0; // audio thread, set while no block flows
    double blockPresentationMs = 0.0; // audio thread
    int64_t analysedBlock = -1; // message thread: the block spectrumLevels show
    PresentationQueue<fftSize>::Values heardBlock {}; // message thread
    juce::Rectangle<float> barRectangle (size_t index) const;
    juce::Rectangle<float> barRectangle (size_t index, int level) const;
    /** Brings barsImage up to date with spectrumLevels; false where the area is not on
        whole pixels (the bars are then filled directly). */
    bool renderBars() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumComponent)
};
