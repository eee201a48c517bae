#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_dsp/juce_dsp.h>

#include "timing/PresentationQueue.h"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

/** The 256-point spectrum of the output: the left channel unless its options say
    another (the right, both, mid or side).

    The hub feeds it both channels on the audio thread; its timer turns the newest
    complete 1,024-sample block that has been heard into levels on the message thread. It paints nothing
    itself: the player panel draws the bars from spectrumLevels (drawSpectrum).
*/
class SpectrumComponent : public juce::AudioAppComponent,
                          public juce::Timer
{
public:
    // The samples of each block the audio thread queues, and the default transform's size.
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numPoints = 256;
    // The transforms offered: each is of the newest samples heard, every tick.
    static constexpr std::array<int, 4> transformSizes { 1024, 4096, 16384, 32768 };

    SpectrumComponent();
    ~SpectrumComponent() override;

    void paint (juce::Graphics&) override;
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    /** Audio thread: collects both channels of the block (a mono block counts as both);
        never changes the block. Each complete 1,024 samples are queued for the time their
        last sample is heard. */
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

    /** Message thread: windows and transforms fftBuffer (and rightBuffer, for both
        channels) into spectrumLevels, a frame that comes `elapsedMs` after the one before
        (what the averages and markers move by). */
    void computeSpectrum (double elapsedMs = 0.0);

    /** Message thread: draws the black area, the 256 gradient bars and any peak markers.
        Called by the panel's paint. */
    void drawSpectrum (juce::Graphics& g) const;

    using Levels = std::array<int, numPoints>;

    /** How the bars read the transform. The defaults draw the spectrum as it always was:
        the left channel, 256 points evenly over 0-20 kHz, each bin's level on the scale
        of one sample, each frame on its own, no slope, no markers. */
    struct Options
    {
        enum class Axis
        {
            linear,
            logarithmic // 20 Hz to 20 kHz, each bar the same ratio of frequencies wide
        };

        enum class Averaging
        {
            off,
            shortTerm,
            longTerm
        };

        enum class Channel
        {
            left,
            right,
            both, // the power mean of the two channels' spectra
            mid, // (L + R) / 2
            side // (L - R) / 2
        };

        enum class Level
        {
            bin, // a bin's magnitude on the scale of one sample: a full-scale sine reads -6 dB on its bin
            dbfs // a sine reads its own level in dBFS wherever it falls between bins
        };

        Axis axis = Axis::linear;
        bool peakHold = false;
        Averaging averaging = Averaging::off;
        Channel channel = Channel::left;
        Level level = Level::bin;
        float slopeDbPerOctave = 0.0f; // added about 1 kHz: 3 reads pink noise flat
        int points = fftSize; // the transform's size: one of transformSizes
        bool spectrogram = false; // a scrolling spectrogram of the bars' levels in their place

        bool isDefault() const noexcept { return *this == Options {}; }
        bool operator== (const Options& other) const noexcept
        {
            return axis == other.axis && peakHold == other.peakHold && averaging == other.averaging
                   && channel == other.channel && level == other.level && slopeDbPerOctave == other.slopeDbPerOctave
                   && points == other.points && spectrogram == other.spectrogram;
        }
    };

    /** Message thread. The markers and the average start again from the next frame. */
    void setOptions (const Options& newOptions);
    const Options& getOptions() const noexcept { return options; }

    static constexpr double logLowHz = 20.0, logHighHz = 20000.0;
    /** How fast a peak marker falls once the bar below it has fallen, in dB a second. */
    static constexpr float peakFallDbPerSecond = 20.0f;
    /** The averages' time constants: each frame's power moves the average by
        1 - exp(-elapsed / constant) of the way. */
    static constexpr double shortAveragingSeconds = 0.3, longAveragingSeconds = 1.5;

    /** Where `hz` lies across the area on the logarithmic axis, 0 to 1. */
    static double logPositionOf (double hz) noexcept { return std::log (hz / logLowHz) / std::log (logHighHz / logLowHz); }
    /** The frequency at a position across the area (0-1) on the logarithmic axis. */
    static double logFrequencyAt (double position) noexcept { return logLowHz * std::pow (logHighHz / logLowHz, position); }

    /** Where `hz` lies across the area on the current axis, 0 at the left edge to 1 at
        the right (outside 0-1 for frequencies off the axis). */
    double positionOf (double hz) const noexcept;

    /** The frequency at a position across the area (0-1) on the current axis. */
    double frequencyAt (double position) const noexcept;

    /** The peak markers, in the levels' units (dB + 100); 0 where none shows. */
    std::array<float, numPoints> peakLevels {};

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

    /** The size of the transform the options name. */
    int transformSize() const noexcept { return options.points; }

    std::unique_ptr<juce::dsp::FFT> fft;
    std::unique_ptr<juce::dsp::WindowingFunction<float>> window;
    std::array<float, fftSize> sampleFifo, rightFifo;
    // The samples to transform (2 x transformSize()): the channel the options name, or
    // the left of both.
    std::vector<float> fftBuffer;
    // The right channel's samples, where both are transformed.
    std::vector<float> rightBuffer;
    int fifoFill = 0;
    // Audio thread to message thread: complete blocks with the time they are heard.
    PresentationQueue<fftSize> blocks, rightBlocks;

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
    // The scrolling spectrogram: a column a frame, the newest at the right, a row a point.
    juce::Image scrollImage;
    int blackColumnsAtRight = 0;
    bool spectrogramMoved = false; // by the last frame computed
    /** Moves the scrolling spectrogram on by the frame's levels; false where nothing
        changed (silence on an image already black). */
    bool scrollSpectrogram();
    void drawSpectrogramMarks (juce::Graphics& g) const;
    mutable std::array<int, numPoints> renderedLevels {};

private:
    /** The magnitude bar `index` reads on the logarithmic axis: the largest of the bins
        whose centres it spans, or, for a bar narrower than a bin, the parabola through the
        three nearest bins' levels at the bar's centre, so a tone between bins lights the
        bar at its own frequency. */
    float logBarMagnitude (int index) const noexcept;
    /** Analyses fftBuffer as the frame shown at `nowMs` and repaints what it changed. */
    void showFrame (double nowMs);
    /** How long without a block heard before a tick counts as silence (options on only). */
    static constexpr double silentAfterMs = 100.0;
    /** The levels of a frame with any option on. */
    void computeWithOptions (double elapsedMs);
    /** A bin's magnitude as a gain on the scale of one sample. */
    float gainOf (float magnitude) const noexcept;
    /** The transform, its window and buffers for the options' size; message thread. */
    void prepareTransform();
    /** The samples heard last, oldest first, as the options' channel into fftBuffer (and
        rightBuffer): transformSize() of each. */
    void fillTransformInput (const float* left, const float* right);
    /** Appends the blocks heard since the last one kept, up to `block`, to the history
        of the last transformSize() samples. */
    void collectHistory (int64_t block, double nowMs);
    /** The magnitude bar `index` reads in dBFS on the linear axis: the highest of its
        bins, or the peak of a tone whose frequency falls within it, found from the
        parabola through the three bins around it (a sine between two bins then reads
        its level, not the window's lower skirt). */
    float linearBarPeak (int index) const noexcept;
    /** The level in dB at the top of the parabola through bins k - 1, k and k + 1, and
        where (in bins) that top lies. */
    void parabolaPeak (int k, double& db, double& atBin) const noexcept;
    /** The highest of bins first to last, and the peak of any tone whose parabola's top
        falls between the bins `fromBin` and `toBin`. */
    float peakBetween (double fromBin, double toBin) const noexcept;
    /** What the slope adds to each bar, as a gain. */
    void fillSlopeGains();
    /** The transformed channel(s) as one spectrum in fftBuffer. */
    void transform();
    /** A gain as a stored level: dB + 100, from 0 (-100 dB and below) upward. */
    static int levelOfGain (float gain) noexcept;
    void drawBars (juce::Graphics& g) const;
    void drawPeakMarkers (juce::Graphics& g) const;

    Options options;
    std::atomic<double> binRate { 44100.0 }; // the rate fillBinIndex was given
    std::vector<float> averagedPower; // each bin's, while averaging
    std::array<float, numPoints> slopeGains {};
    bool averagePrimed = false;
    double lastFrameMs = 0.0; // message thread: when the last analysed frame showed

    double handOverRate = 0.0; // audio thread, set while no block flows
    double blockPresentationMs = 0.0; // audio thread
    int64_t analysedBlock = -1; // message thread: the block spectrumLevels show
    PresentationQueue<fftSize>::Values heardBlock {}, heardRight {}; // message thread
    // Message thread, for transforms longer than a block: the newest samples heard.
    std::vector<float> leftHistory, rightHistory;
    int64_t historyBlock = -1; // the last block the history holds
    juce::Rectangle<float> barRectangle (size_t index) const;
    juce::Rectangle<float> barRectangle (size_t index, int level) const;
    /** Brings barsImage up to date with spectrumLevels; false where the area is not on
        whole pixels (the bars are then filled directly). */
    bool renderBars() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumComponent)
};
