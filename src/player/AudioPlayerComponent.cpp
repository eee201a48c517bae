#include "AudioPlayerComponent.h"

#include <unistd.h>

#include "audio/PulseAudioIODeviceType.h"
#include "formats/PlayerFormats.h"
#include "formats/StereoDownmixAudioFormatReader.h"
#include "formats/TrackTags.h"

namespace
{
void setUpLabel (juce::Component& parent, juce::Label& label, const juce::String& text, float fontHeight)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (juce::FontOptions (fontHeight)));
    parent.addAndMakeVisible (label);
}
} // namespace

AudioPlayerComponent::AudioPlayerComponent()
    : juce::TimeSliceThread ("Audio Player Thread"),
      thumbnailComponent (deviceManager, formatManager)
{
    // The default output: the sound server directly where one runs, else the framework's
    // default device. Without an output device the player runs silent; nothing to report.
    PulseAudioIODeviceType::initialiseDefaultOutput (deviceManager);
    PlayerFormats::registerAll (formatManager);
    deviceManager.addAudioCallback (&audioSourcePlayer);
    // Every change of what is queued is shown as it is heard.
    outputQueue.onNewSound = [this]
    { showNewSoundAsItIsHeard(); };
    rebuildAudioChain();
    outputQueue.pauseOnceDrained(); // nothing to play yet
    startThread();
    thumbnailComponent.onSeek = [this] (double seconds)
    { seekTo (seconds); };
    displayControls.watchOverview (
        thumbnailComponent, [this] (juce::Point<int> p, bool dragging)
        { return thumbnailComponent.getReadoutAt (p, dragging); },
        { [this]
          { return thumbnailComponent.showsSpectrogram(); },
          [this] (bool spectrogram)
          { thumbnailComponent.showSpectrogram (spectrogram); },
          [this] (const SpectrumComponent::Options& options)
          { thumbnailComponent.followSpectrum (options.axis == SpectrumComponent::Options::Axis::logarithmic, options.channel); } });

    // The panel takes the keys its controls leave (Space, the arrows).
    setWantsKeyboardFocus (true);
    // It paints every pixel it covers: the window behind it need not be painted first.
    setOpaque (true);

    addAndMakeVisible (loadButton);
    addAndMakeVisible (playButton);
    addAndMakeVisible (volumeSlider);
    addAndMakeVisible (lowPassSlider);
    addAndMakeVisible (stereoWidthSlider);

    loadButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff555555));
    loadButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    showPlayFace();

    // A click on Load File leaves the keys with the panel: on the button, Space or a
    // Return would open the chooser again instead of reaching the panel.
    loadButton.setMouseClickGrabsKeyboardFocus (false);

    // Tab reaches the sliders, whose arrows then move them; a click with the mouse
    // leaves the arrows to the play position.
    for (auto* slider : { &volumeSlider, &lowPassSlider, &stereoWidthSlider })
    {
        slider->setWantsKeyboardFocus (true);
        slider->setMouseClickGrabsKeyboardFocus (false);
    }

    volumeSlider.setRange (0.0, 100.0, 1.0);
    volumeSlider.setValue (100.0);
    lowPassSlider.setRange (0.0, 20000.0, 1.0);
    lowPassSlider.setValue (20000.0);
    stereoWidthSlider.setRange (0.0, 2.0, (double) 0.1f);
    stereoWidthSlider.setValue (1.0);

    loadButton.onClick = [this]
    { openFileChooser(); };
    playButton.onClick = [this]
    { playButtonClicked(); };
    // What is queued is rendered again with the new value: heard at once, not after the queue.
    volumeSlider.onValueChange = [this]
    {
        outputQueue.renderQueuedSoundAgain ([this]
                                            { dspBlocks->setVolume ((float) volumeSlider.getValue() / 100.0f); });
        tell (events.volumeChanged);
    };
    lowPassSlider.onValueChange = [this]
    { outputQueue.renderQueuedSoundAgain ([this]
                                          { dspBlocks->setLowPassCutoff ((float) lowPassSlider.getValue()); }); };
    stereoWidthSlider.onValueChange = [this]
    { outputQueue.renderQueuedSoundAgain ([this]
                                          { dspBlocks->setStereoWidth ((float) stereoWidthSlider.getValue()); }); };

    addAndMakeVisible (thumbnailComponent);

    setUpLabel (*this, volumeLabel, "Volume", 12.0f);
    setUpLabel (*this, lowPassLabel, "Low Pass", 12.0f);
    setUpLabel (*this, stereoWidthLabel, "Stereo Width", 12.0f);
    setUpLabel (*this, correlationTitleLabel, "Stereo Correlation", 12.0f);
    setUpLabel (*this, correlationPlusLabel, "+1.0", 11.0f);
    setUpLabel (*this, correlationMinusLabel, "-1.0", 11.0f);
    setUpLabel (*this, correlationZeroLabel, "0", 11.0f);
    setUpLabel (*this, spectrumTitleLabel, "Spectrum", 11.0f);
    setUpLabel (*this, peakLabel, "Peak", 13.0f);
    setUpLabel (*this, rmsLeftLabel, "RMS", 11.0f);
    setUpLabel (*this, rmsRightLabel, "RMS", 11.0f);
    setUpLabel (*this, leftChannelLabel, "L", 13.0f);
    setUpLabel (*this, rightChannelLabel, "R", 13.0f);
    setUpLabel (*this, contactLabel, contactAddress, 14.0f);

    setupMeterScaleLabels();
    setupSpectrumScaleLabels();

    // These labels overlap the displays, so they are repainted with them 25 times a
    // second: from a cached image that is a blit instead of laying out text again.
    for (auto* label : { &correlationTitleLabel, &correlationPlusLabel, &correlationMinusLabel, &correlationZeroLabel,
                         &spectrumTitleLabel, &peakLabel, &rmsLeftLabel, &rmsRightLabel })
        label->setBufferedToImage (true);

    for (auto& label : meterDbLabels)
        label.setBufferedToImage (true);

    for (auto& label : frequencyLabels)
        label.setBufferedToImage (true);

    for (auto& label : spectrumDbLabels)
        label.setBufferedToImage (true);
}

AudioPlayerComponent::~AudioPlayerComponent()
{
    outputQueue.setReplayableSource (nullptr);
    signalThreadShouldExit();
    stopPlayback();
    deviceManager.removeAudioCallback (&audioSourcePlayer);
    waitForThreadToExit (10000);
    audioSourcePlayer.setSource (nullptr);
}

void AudioPlayerComponent::setupMeterScaleLabels()
{
    for (size_t i = 0; i < meterDbLabels.size(); ++i)
        setUpLabel (*this, meterDbLabels[i], meterDbTexts[i], 11.0f);
}

void AudioPlayerComponent::setupSpectrumScaleLabels()
{
    for (size_t i = 0; i < frequencyLabels.size(); ++i)
    {
        const int mark = frequencyMarks[i];
        const auto text = (float) mark >= 1000.0f ? juce::String ((float) mark / 1000.0f) + "k" : juce::String (mark);
        setUpLabel (*this, frequencyLabels[i], text, 11.0f);
    }

    for (size_t i = 0; i < spectrumDbLabels.size(); ++i)
        setUpLabel (*this, spectrumDbLabels[i], spectrumDbTexts[i], 11.0f);
}

//==============================================================================
void AudioPlayerComponent::paint (juce::Graphics& g)
{
    auto& spectrum = dspBlocks->spectrum;

    // Painting means the panel is on screen, so the spectrum shows exactly when it is
    // already a visible child: that is what isShowing() would say, without the X
    // server round trip it makes to ask whether the window is minimised.
    const bool spectrumShows = spectrum.getParentComponent() == this && spectrum.isVisible();

    // Every pixel gets the background (the panel is opaque) but the spectrum's area, which
    // its black fill covers whole: a frame repaints it with the meters' rows, and filling
    // it first was painting it twice.
    const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.4f);
    if (spectrumShows)
    {
        {
            const juce::Graphics::ScopedSaveState outside (g);
            g.excludeClipRegion (spectrum.spectrumArea.getSmallestIntegerContainer());
            if (! g.isClipEmpty())
                g.fillAll (background);
        }

        spectrum.drawSpectrum (g);
        return;
    }

    g.fillAll (background);

    // The hub's displays join the panel at its first paint after each rebuild.
    for (auto* display : dspBlocks->displays())
        addAndMakeVisible (display);

    displayControls.keepInFront();
}

void AudioPlayerComponent::resized()
{
    playButton.setBounds (20, 210, 160, 50);
    loadButton.setBounds (220, 210, 160, 50);
    volumeSlider.setBounds (30, 280, 350, 40);
    lowPassSlider.setBounds (30, 330, 350, 40);
    stereoWidthSlider.setBounds (30, 380, 350, 40);
    thumbnailComponent.setBounds (16, 15, 735, 170);

    dspBlocks->spectrum.setBounds (425, 250, 325, 170);
    dspBlocks->rmsMeterLeft.setBounds (780, 15, 19, 390);
    dspBlocks->peakMeterLeft.setBounds (805, 15, 19, 390);
    dspBlocks->peakMeterRight.setBounds (830, 15, 19, 390);
    dspBlocks->rmsMeterRight.setBounds (855, 15, 19, 390);
    dspBlocks->correlationMeter.setBounds (425, 210, 325, 19);

    for (size_t i = 0; i < meterDbLabels.size(); ++i)
    {
        const int x = i == 0 ? 764 : (i == meterDbLabels.size() - 1 ? 750 : 755);
        meterDbLabels[i].setBounds (x, (int) (7.0f + 42.0f * (float) i), 50, 30);
    }

    for (size_t i = 0; i < spectrumDbLabels.size(); ++i)
    {
        const int x = i == 0 ? 410 : (i == spectrumDbLabels.size() - 1 ? 395 : 401);
        spectrumDbLabels[i].setBounds (x, (int) (240.0f + 31.0f * (float) i), 50, 30);
    }

    for (size_t i = 0; i < frequencyLabels.size(); ++i)
        frequencyLabels[i].setBounds (425 + (frequencyMarks[i] - 20) * 305 / 19980, 413, 50, 30);

    displayControls.layOut();

    volumeLabel.setBounds (25, 265, 50, 30);
    lowPassLabel.setBounds (25, 315, 50, 30);
    stereoWidthLabel.setBounds (25, 365, 70, 30);
    correlationTitleLabel.setBounds (540, 185, 100, 30);
    correlationMinusLabel.setBounds (425, 220, 50, 30);
    correlationZeroLabel.setBounds (575, 220, 50, 30);
    correlationPlusLabel.setBounds (717, 220, 50, 30);
    spectrumTitleLabel.setBounds (690, 247, 70, 30);
    peakLabel.setBounds (810, 403, 50, 30);
    rmsLeftLabel.setBounds (778, 400, 50, 30);
    rmsRightLabel.setBounds (846, 400, 50, 30);
    leftChannelLabel.setBounds (798, 418, 50, 30);
    rightChannelLabel.setBounds (843, 418, 50, 30);
    contactLabel.setBounds (160, 415, 150, 30);
}

//==============================================================================
void AudioPlayerComponent::rebuildAudioChain()
{
    if (transportSource == nullptr)
    {
        transportSource = std::make_unique<juce::AudioTransportSource>();
        transportSource->addChangeListener (this);

        if (readerSource != nullptr)
        {
            if (auto* device = deviceManager.getCurrentAudioDevice())
            {
                // The conversion to the device's rate runs beneath the read-ahead, on its
                // thread; the transport is given no rate to correct, so it converts nothing
                // on the audio thread.
                const auto deviceRate = device->getCurrentSampleRate();
                rateConverter = std::make_unique<RateConvertingSource> (*readerSource, reader->sampleRate, deviceRate);
                // A second ahead: room for what a move waits to have read.
                readAhead = std::make_unique<juce::BufferingAudioSource> (
                    rateConverter.get(), *this, false, juce::jmax (8192, juce::roundToInt (deviceRate)), 2);
                transportSource->setSource (readAhead.get(), 0, nullptr, 0.0);
                thumbnailComponent.setTransportSource (transportSource.get());
            }
        }
    }

    outputQueue.setReplayableSource (nullptr);
    audioSourcePlayer.setSource (nullptr);
    thumbnailComponent.setHeardPositions (nullptr);
    displayTicks.disarm();
    displayControls.attach (nullptr);
    dspBlocks.reset();
    dspBlocks = std::make_unique<DSPAudioBlocks> (transportSource.get());
    displayControls.attach (dspBlocks.get());
    dspBlocks->setPresentationClock (&audioSourcePlayer);
    thumbnailComponent.setHeardPositions (&dspBlocks->heardPositions);
    audioSourcePlayer.setSource (dspBlocks.get());
    outputQueue.setReplayableSource (dspBlocks.get());
    // One wake-up of the message thread serves every display's tick.
    TickRealigner::restartTogether (displayTimers());

    volumeSlider.setValue (100.0, juce::sendNotificationAsync);
    lowPassSlider.setValue (20000.0, juce::sendNotificationAsync);
    stereoWidthSlider.setValue (1.0, juce::sendNotificationAsync);
}

namespace
{
/** Whether a desktop's own chooser (zenity or kdialog) is installed, looked up along
    PATH as `which` does. JUCE 8.0.6 (juce_FileChooser_linux.cpp) forks `which` to find
    out, and a fork from a process full of threads is best avoided where a lookup does:
    under the sanitizers such a child hung. This can go once JUCE looks along PATH
    itself; passing its answer as the chooser's "use native" flag changes nothing else. */
bool desktopChooserInstalled()
{
    static const bool installed = []
    {
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            for (const char* name : { "zenity", "kdialog" })
                if (folder.isNotEmpty() && access ((folder + "/" + name).toRawUTF8(), X_OK) == 0)
                    return true;
        return false;
    }();
    return installed;
}
} // namespace

void AudioPlayerComponent::openFileChooser()
{
    if (chooser != nullptr)
        return;

    chooser = std::make_unique<juce::FileChooser> ("Select an audio file...", juce::File(), audioFilePatterns,
                                                   desktopChooserInstalled());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc)
                          { fileChooserFinished (fc.getURLResults()); });
}

void AudioPlayerComponent::fileChooserFinished (const juce::Array<juce::URL>& results)
{
    if (! results.isEmpty())
        openURL (results.getFirst());

    chooser.reset();

    // The keys come back to the panel, as before the chooser: the Return that chose the
    // file must not reach whichever button the window would otherwise focus.
    if (isShowing())
        grabKeyboardFocus();
}

void AudioPlayerComponent::openURL (const juce::URL& url)
{
    // The old file goes at once; the new one is opened off the message thread, which
    // goes on painting and answering however long the file takes.
    unloadFile();
    fileOpener.open (url, [this] (std::unique_ptr<FileOpener::Opened> opened)
                     {
                         if (! installFile (std::move (opened)))
                             showLoadAlert(); });
}

void AudioPlayerComponent::showLoadAlert()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle ("Error loading file")
                             .withMessage ("Unable to load audio file")
                             .withButton ("OK");
    messageBox = juce::NativeMessageBox::showScopedAsync (options, nullptr);
}

void AudioPlayerComponent::movePositionBy (double seconds)
{
    if (transportSource == nullptr || readerSource == nullptr)
        return;

    // While playing, from what is heard (where the cursor is), not from the read position
    // ahead of it; stopped, from where Play would start.
    seekTo (getPosition() + seconds);
}

void AudioPlayerComponent::seekTo (double seconds)
{
    if (transportSource == nullptr || readerSource == nullptr)
        return;

    const auto target = juce::jlimit (0.0, transportSource->getLengthInSeconds(), seconds);
    moveTransportTo (target, false);

    if (events.moved)
        events.moved (target);
}

double AudioPlayerComponent::getPosition() const
{
    if (transportSource == nullptr || readerSource == nullptr)
        return 0.0;

    return transportSource->isPlaying() ? thumbnailComponent.getHeardPosition() : transportSource->getCurrentPosition();
}

void AudioPlayerComponent::moveTransportTo (double seconds, bool startPlaying)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (transportSource == nullptr || readAhead == nullptr || dspBlocks == nullptr)
        return;

    // Stopped, nothing is read ahead to wait for, but the silence queued in the server
    // goes too: the cursor shows the position heard, and the queue's would keep the old
    // one for its whole length. The move runs between two blocks either way.
    if (! startPlaying && ! transportSource->isPlaying())
    {
        outputQueue.replaceQueuedSound ([this, seconds]
                                        { transportSource->setPosition (seconds); });
        outputQueue.pauseOnceDrained();
        return;
    }

    // The hub takes nothing from the read-ahead while it fills from the new position:
    // the sound goes on from exactly there, where a cache miss would have given
    // silence for a block and then skipped part of the next.
    {
        const juce::ScopedLock audioLock (deviceManager.getAudioCallbackLock());
        dspBlocks->holdInput (true);
        transportSource->setPosition (seconds);
    }

    juce::AudioBuffer<float> none;
    juce::AudioSourceChannelInfo ahead (&none, 0, juce::roundToInt (rateConverter->getOutputRate() * readyAheadSeconds));
    readAhead->waitForNextAudioBlockReady (ahead, readyWaitMs);

    // What the server still holds is the sound from before the move (or the silence
    // before Play): it goes, so the move is heard at once instead of after the queue.
    outputQueue.replaceQueuedSound ([this, startPlaying]
                                    {
                                 if (startPlaying)
                                     transportSource->start();
                                 dspBlocks->holdInput (false); });
}

bool AudioPlayerComponent::isAudioFileName (const juce::String& path)
{
    const auto name = juce::File::createFileWithoutCheckingPath (path).getFileName();

    for (const auto& pattern : juce::StringArray::fromTokens (audioFilePatterns, ";", {}))
        if (name.matchesWildcard (pattern, true))
            return true;

    return false;
}

bool AudioPlayerComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& file : files)
        if (isAudioFileName (file))
            return true;

    return false;
}

void AudioPlayerComponent::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& file : files)
    {
        if (juce::File::isAbsolutePath (file) && isAudioFileName (file))
        {
            openURL (juce::URL (juce::File (file)));
            return;
        }
    }
}

bool AudioPlayerComponent::loadAudioURL (const juce::URL& url)
{
    JUCE_ASSERT_MESSAGE_THREAD

    unloadFile();
    return installFile (FileOpener::openNow (url));
}

void AudioPlayerComponent::unloadFile()
{
    // The old file goes entirely, whether or not the new one opens.
    fileOpener.abandon();
    stopPlayback();
    audioSourcePlayer.setSource (nullptr);
    thumbnailComponent.setTransportSource (nullptr);
    dspBlocks->detachInput();
    transportSource.reset();
    readAhead.reset();
    rateConverter.reset();
    readerSource.reset();
    reader.reset();

    if (! loadedFile.url.isEmpty())
    {
        loadedFile = {};
        tell (events.fileChanged);
    }
}

bool AudioPlayerComponent::installFile (std::unique_ptr<FileOpener::Opened> opened)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (opened == nullptr || opened->reader == nullptr)
        return false;

    // A pair of rates the converter refuses would play as silence: say so instead.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        if (! RateConvertingSource::canConvert (opened->reader->sampleRate, device->getCurrentSampleRate()))
            return false;

    reader = std::move (opened->reader);

    // The chain is stereo: more channels are folded into two rather than dropped.
    if (reader->numChannels > 2)
        reader = std::make_unique<StereoDownmixAudioFormatReader> (std::move (reader));

    readerSource = std::make_unique<EndingReaderSource> (*reader);
    rebuildAudioChain();
    resized();
    thumbnailComponent.showFile (opened->url, std::move (opened->overviewReader), opened->size, opened->modified,
                                 [url = opened->url]
                                 { return FileOpener::openForReadingThrough (url); });

    const auto tags = TrackTags::of (reader->metadataValues);
    loadedFile = { opened->url, transportSource->getLengthInSeconds(), tags.title, tags.artist, tags.album };
    tell (events.fileChanged);
    return true;
}

void AudioPlayerComponent::playButtonClicked()
{
    if (isPlaying)
    {
        stopPlayback();
        return;
    }

    if (readerSource == nullptr)
        return;

    const double length = transportSource->getLengthInSeconds();
    const double position = length > 0.0 ? transportSource->getCurrentPosition() : 0.0;

    moveTransportTo (position >= length || position < 0.0 ? 0.0 : position, true);
    isPlaying = true;
    showStopFace();
}

std::vector<juce::Timer*> AudioPlayerComponent::displayTimers()
{
    auto timers = dspBlocks->displayTimers();
    timers.push_back (&thumbnailComponent);
    return timers;
}

void AudioPlayerComponent::showNewSoundAsItIsHeard()
{
    displayTicks.arm (dspBlocks->heardPositions, displayTimers());
}

void AudioPlayerComponent::stopPlayback (bool dropQueuedSound)
{
    isPlaying = false;

    if (transportSource == nullptr)
    {
        outputQueue.pauseOnceDrained();
        return;
    }

    // The queued sound goes at once, and what follows is muted, shown at the start,
    // while the transport's stop waits for the audio thread to render its fade-out
    // block, which comes at the server's next request.
    const bool muteFirst = dropQueuedSound && dspBlocks != nullptr;
    if (muteFirst)
    {
        outputQueue.replaceQueuedSound ([this]
                                        { dspBlocks->muteOutput (true, 0.0f); });
    }

    transportSource->stop();

    {
        const juce::ScopedLock audioLock (deviceManager.getAudioCallbackLock());
        transportSource->setPosition (0.0);
        if (muteFirst)
            dspBlocks->muteOutput (false);
    }

    showPlayFace();

    // Nothing plays until the next Play or move: the output pauses once its queue is heard.
    outputQueue.pauseOnceDrained();
}

void AudioPlayerComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* transport = thumbnailComponent.transportSource;

    if (transport == nullptr)
        return;

    // The end is the transport's own: its stream ran out, or it stands at its length
    // (asked only of a file with samples: JUCE's buffering asserts on an empty one).
    const double length = transport->getLengthInSeconds();
    if (transport->hasStreamFinished() || length <= 0.0 || transport->getCurrentPosition() >= length)
        stopPlayback (false);
}

void AudioPlayerComponent::showPlayFace()
{
    playButton.setButtonText ("Play");
    playButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff90ee90));
    playButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff000000));
    tell (events.playingChanged);
}

void AudioPlayerComponent::showStopFace()
{
    playButton.setButtonText ("Stop");
    playButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffff8c00));
    playButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    tell (events.playingChanged);
}
