#pragma once

#include "AudioThumbnailComponent.h"
#include "EndingReaderSource.h"
#include "FileOpener.h"
#include "audio/OutputQueue.h"
#include "audio/RateConvertingSource.h"
#include "audio/TimedAudioSourcePlayer.h"
#include "controls/DisplayControls.h"
#include "dsp/DSPAudioBlocks.h"
#include "timing/TickRealigner.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

/** The player panel: every control, the waveform overview, the audio engine and
    the file and transport logic. It is also the transport's read-ahead thread.

    Everything here runs on the message thread unless a comment says otherwise.
*/
class AudioPlayerComponent : public juce::Component,
                             public juce::ChangeBroadcaster,
                             public juce::TimeSliceThread,
                             public juce::ChangeListener,
                             public juce::FileDragAndDropTarget
{
public:
    AudioPlayerComponent();
    ~AudioPlayerComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The transport's change messages: rewinds and shows Play at the end of the file. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** (Re)builds the transport if there is none, and always a fresh processing hub. */
    void rebuildAudioChain();

    /** The keys are the display controls' (Space and the arrows hand back to the panel). */
    bool keyPressed (const juce::KeyPress& key) override { return displayControls.keyPressed (key); }

    /** Moves the play position by this many seconds, kept within the file, as
        dragging the overview's cursor does. Nothing without a file. */
    void movePositionBy (double seconds);

    /** A drag is accepted when it carries an audio file the chooser would offer. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;

    /** Loads the first audio file of a drop as choosing it would. */
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Whether the chooser's patterns take this file name (case aside). */
    static bool isAudioFileName (const juce::String& path);

    void openFileChooser();

    /** Loads the URL as a chosen or dropped file is loaded (off the message thread),
        or shows the load-failure alert. */
    void openURL (const juce::URL& url);

    /** Moves the play position to `seconds`, kept within the file, as a drag on the
        overview does. Nothing without a file. */
    void seekTo (double seconds);

    /** Where the file is as heard while it plays (the cursor), and where Play would
        start while stopped; 0 without a file. */
    double getPosition() const;

    /** What is loaded, for whoever shows it elsewhere: an empty URL while nothing is. */
    struct LoadedFile
    {
        juce::URL url;
        double lengthSeconds = 0.0;
        juce::String title, artist, album; // the file's own tags, empty where it has none
    };
    const LoadedFile& getLoadedFile() const noexcept { return loadedFile; }

    /** What happened, for whoever follows the panel from elsewhere (message thread):
        Play or Stop is shown, a file was loaded or let go, the Volume slider moved, and
        the user moved the play position (to this many seconds). */
    struct Events
    {
        std::function<void()> playingChanged, fileChanged, volumeChanged;
        std::function<void (double seconds)> moved;
    };
    Events events;

    /** The chooser's completion: loads the first URL, or shows the alert; none means cancelled. */
    void fileChooserFinished (const juce::Array<juce::URL>& results);

    /** Makes the URL the loaded file, opening it on this thread; false leaves no file
        loaded. A chosen or dropped file is opened off the message thread instead. */
    bool loadAudioURL (const juce::URL& url);

    /** Whether a chosen or dropped file is still being opened. */
    bool isLoading() const noexcept { return fileOpener.isOpening(); }

    void playButtonClicked();
    /** Stops and rewinds. A user's Stop also drops the sound the output still holds,
        so it is heard at once; the end of the file keeps it, to be heard to its end. */
    void stopPlayback (bool dropQueuedSound = true);

    /** Moves the transport to `seconds`, starting it if asked. While it plays (or once
        started) the sound goes on from exactly that sample once it is read ahead. */
    void moveTransportTo (double seconds, bool startPlaying);

    void setupMeterScaleLabels();
    void setupSpectrumScaleLabels();

    AudioThumbnailComponent thumbnailComponent;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::ScopedMessageBox messageBox;
    juce::AudioDeviceManager deviceManager;
    // What the output holds ahead of what is heard: replaced, rendered again or drained.
    OutputQueue outputQueue { deviceManager };
    juce::AudioFormatManager formatManager;
    TimedAudioSourcePlayer audioSourcePlayer;
    bool isPlaying = false;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<EndingReaderSource> readerSource;
    // The file at the device's rate, converted on the read-ahead thread where they differ.
    std::unique_ptr<RateConvertingSource> rateConverter;
    // The transport's read-ahead, ours so a move can wait until it holds the new position.
    std::unique_ptr<juce::BufferingAudioSource> readAhead;
    std::unique_ptr<juce::AudioTransportSource> transportSource;
    std::unique_ptr<DSPAudioBlocks> dspBlocks;
    // After the hub: it watches the hub's readings and ticks its displays.
    TickRealigner displayTicks;

    juce::TextButton loadButton { "Load File" };
    juce::TextButton playButton { "Play" };
    juce::Slider volumeSlider, lowPassSlider, stereoWidthSlider;

    juce::Label volumeLabel, lowPassLabel, stereoWidthLabel, correlationTitleLabel, spectrumTitleLabel,
        peakLabel, rmsLeftLabel, rmsRightLabel, leftChannelLabel, rightChannelLabel, correlationPlusLabel,
        correlationMinusLabel, correlationZeroLabel, contactLabel;

    std::array<std::string, 10> meterDbTexts { "0", "-10", "-20", "-30", "-40", "-50", "-60", "-70", "-80", "-100" };
    std::array<juce::Label, 10> meterDbLabels;
    std::array<int, 6> frequencyMarks { 1000, 5000, 8000, 12000, 16000, 18000 };
    std::array<juce::Label, 6> frequencyLabels;
    std::array<std::string, 6> spectrumDbTexts { "0", "-20", "-40", "-60", "-80", "-100" };
    std::array<juce::Label, 6> spectrumDbLabels;

    static constexpr const char* contactAddress = "support@lumetra.example";
    static constexpr const char* audioFilePatterns = "*.wav;*.mp3;*.aiff;*.flac";
    // What a move waits to have read ahead before the sound goes on (more than the
    // output takes in one go), and for how long at most: a slow source then goes on
    // with what it has.
    static constexpr double readyAheadSeconds = 0.5;
    static constexpr juce::uint32 readyWaitMs = 250;

    // The readouts, the displays' menus and options, the loudness window and the keys;
    // after the hub and the labels, which it works on.
    DisplayControls displayControls { *this,
                                      { { &frequencyLabels[0], &frequencyLabels[1], &frequencyLabels[2],
                                          &frequencyLabels[3], &frequencyLabels[4], &frequencyLabels[5] },
                                        { &spectrumDbLabels[0], &spectrumDbLabels[1], &spectrumDbLabels[2],
                                          &spectrumDbLabels[3], &spectrumDbLabels[4], &spectrumDbLabels[5] } },
                                      { [this]
                                        { playButtonClicked(); },
                                        [this] (double seconds)
                                        { movePositionBy (seconds); } } };

private:
    /** Stops and lets go of the loaded file. */
    void unloadFile();

    /** Makes an opened file the loaded one; false (nothing opened, or a rate the
        output cannot take) leaves no file loaded. */
    bool installFile (std::unique_ptr<FileOpener::Opened> opened);

    void showLoadAlert();

    FileOpener fileOpener;
    LoadedFile loadedFile;

    static void tell (const std::function<void()>& event)
    {
        if (event)
            event();
    }

    /** Before the output drops its queued sound: the displays tick as the new sound
        comes due, not up to a tick later. */
    void showNewSoundAsItIsHeard();

    /** The displays' timers, the loudness's and the overview's: started together, they
        share the message thread's wake-ups. */
    std::vector<juce::Timer*> displayTimers();

    void showPlayFace();
    void showStopFace();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPlayerComponent)
};
