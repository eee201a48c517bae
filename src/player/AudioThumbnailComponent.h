#pragma once

#include "displays/FileSpectrogram.h"
#include "timing/PresentationQueue.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>

/** The overview of the loaded file with the red play cursor: its waveform, or its
    spectrogram (computed from the file on a thread of its own, filling in from the left).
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

    /** Message thread: where the transport was at the start of each block, by the time
        the block is heard (the hub's record), or nullptr. With it the cursor shows the
        moment being heard; without, the transport's read position. */
    void setHeardPositions (const PresentationQueue<1>* positions) noexcept { heardPositions = positions; }

    /** Message thread: the position being heard in seconds, as the cursor shows it. */
    double getHeardPosition() const;

    /** Message thread: where a drag seeks to, in seconds. Without it the drag moves the
        transport itself, between two audio blocks. */
    std::function<void (double seconds)> onSeek;

    /** Message thread: the readout for the pointer at `x`: the time there and the
        file's length, and while playing or dragging the position heard, where the
        cursor stands. Empty without a file. */
    juce::String getReadoutAt (juce::Point<int> point, bool dragging) const;

    /** Message thread: shows the waveform of a file from a reader of its own (read on the
        cache's thread), the file's size and modification time telling its versions apart;
        the same unchanged file again reads nothing. */
    void showFile (const juce::URL& url, std::unique_ptr<juce::AudioFormatReader> overviewReader,
                   juce::int64 size, juce::Time modified, FileSpectrogram::OpenReader openForSpectrogram = {});

    /** Message thread: the waveform (the default) or the spectrogram, computed the first
        time it is asked for a file. */
    void showSpectrogram (bool spectrogram);
    bool showsSpectrogram() const noexcept { return spectrogramShown; }

    /** Message thread: the spectrogram's frequency axis and channel, the spectrum's. */
    void followSpectrum (bool logarithmic, FileSpectrogram::Channel channel);

    /** The spectrogram's cells a pixel of the overview, each way: drawn at the screen's
        resolution at a desktop scale of 2. */
    static constexpr int spectrogramCellsPerPixel = 2;

    FileSpectrogram spectrogram;

    void paint (juce::Graphics& g) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    juce::AudioThumbnail thumbnail;
    juce::AudioDeviceManager& deviceManager;
    juce::AudioThumbnailCache thumbnailCache { 5 };
    juce::AudioTransportSource* transportSource = nullptr;
    juce::URL currentURL;
    juce::int64 currentSize = 0;
    juce::Time currentModificationTime;
    double currentPosition = 0.0;

private:
    const PresentationQueue<1>* heardPositions = nullptr;

    juce::Rectangle<int> cursorArea (double position) const;
    void startSpectrogram();
    /** Draws the columns computed since the last call into the image, all of them anew
        after a change of axis. */
    void drawNewSpectrogramColumns (bool all);

    FileSpectrogram::OpenReader openForSpectrogram;
    bool spectrogramShown = false, spectrogramLogarithmic = false;
    FileSpectrogram::Channel spectrogramChannel = FileSpectrogram::Channel::left;
    juce::Image spectrogramImage;
    int spectrogramColumnsDrawn = 0;

    /** A client of the cache's thread that is never due. JUCE's TimeSliceThread
        sleeps a millisecond after each round of its clients, and the thumbnail
        reads 32768 samples per call: alone on the thread, a 10-minute file would
        spend most of its load asleep. With these in the round, the thumbnail is
        called once per client between sleeps. */
    struct RoundFiller : public juce::TimeSliceClient
    {
        int useTimeSlice() override { return 60000; }
    };

    std::array<RoundFiller, 15> roundFillers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThumbnailComponent)
};
