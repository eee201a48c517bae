#include "AudioThumbnailComponent.h"

#include "displays/HoverReadout.h"
#include "formats/OverviewAudioFormatReader.h"

AudioThumbnailComponent::AudioThumbnailComponent (juce::AudioDeviceManager& deviceManagerToUse,
                                                  juce::AudioFormatManager& formatManager)
    : thumbnail (OverviewAudioFormatReader::samplesPerPoint, formatManager, thumbnailCache),
      deviceManager (deviceManagerToUse)
{
    thumbnail.addChangeListener (this);
    startTimer (displayTickMs);
    // It paints every pixel (black first): the panel need not paint beneath it.
    setOpaque (true);

    for (auto& filler : roundFillers)
        thumbnailCache.getTimeSliceThread().addTimeSliceClient (&filler);
}

AudioThumbnailComponent::~AudioThumbnailComponent()
{
    for (auto& filler : roundFillers)
        thumbnailCache.getTimeSliceThread().removeTimeSliceClient (&filler);

    thumbnail.removeChangeListener (this);
    // The cache (declared after the thumbnail) is destroyed first, with its thread: the
    // thumbnail stops its reading on that thread here, while the cache still runs.
    thumbnail.clear();
}

void AudioThumbnailComponent::setTransportSource (juce::AudioTransportSource* newSource)
{
    JUCE_ASSERT_MESSAGE_THREAD
    transportSource = newSource;

    // Resets the cursor once the message queue reaches it; the transport is read
    // at delivery, so a detach followed by an attach both see the new transport.
    // A weak reference: an overview destroyed before delivery is simply skipped.
    struct ResetCallback : public juce::CallbackMessage
    {
        explicit ResetCallback (AudioThumbnailComponent& o)
            : owner (&o)
        {
        }

        void messageCallback() override
        {
            if (owner == nullptr)
                return;

            owner->currentPosition = 0.0;
            owner->repaint();

            // A running timer keeps its phase: the displays' ticks share its wake-ups.
            if (owner->transportSource == nullptr)
                owner->stopTimer();
            else if (! owner->isTimerRunning())
                owner->startTimer (displayTickMs);
        }

        juce::Component::SafePointer<AudioThumbnailComponent> owner;
    };

    (new ResetCallback (*this))->post();
}

void AudioThumbnailComponent::showFile (const juce::URL& url, std::unique_ptr<juce::AudioFormatReader> overviewReader,
                                        juce::int64 size, juce::Time modified, FileSpectrogram::OpenReader spectrogramOpener)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A file re-rendered under the same name is read again: same URL, same size and
    // modification time is the only case left alone.
    if (url == currentURL && size == currentSize && modified == currentModificationTime)
        return;

    currentURL = url;
    currentSize = size;
    currentModificationTime = modified;

    openForSpectrogram = std::move (spectrogramOpener);
    spectrogram.clear();
    if (spectrogramShown)
        startSpectrogram();
    else
        repaint();

    // The cache keeps a file's picture under its name, size and modification time.
    const auto hash = url.toString (false).hashCode64() ^ (size * 31) ^ modified.toMilliseconds();
    // The thumbnail reads it on the cache's thread; nothing here touches the file.
    thumbnail.setReader (overviewReader.release(), hash);
}

void AudioThumbnailComponent::showSpectrogram (bool shown)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (shown == spectrogramShown)
        return;

    spectrogramShown = shown;
    if (shown && ! spectrogram.isStarted())
        startSpectrogram();
    repaint();
}

void AudioThumbnailComponent::followSpectrum (bool logarithmic, FileSpectrogram::Channel channel)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (channel != spectrogramChannel)
    {
        spectrogramChannel = channel;
        // Computed again for the new channel, now if it shows, else when it is asked for.
        spectrogram.clear();
        if (spectrogramShown)
            startSpectrogram();
    }

    if (logarithmic != spectrogramLogarithmic)
    {
        spectrogramLogarithmic = logarithmic;
        drawNewSpectrogramColumns (true);
    }
}

void AudioThumbnailComponent::startSpectrogram()
{
    if (openForSpectrogram == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    const int columns = getWidth() * spectrogramCellsPerPixel, rows = getHeight() * spectrogramCellsPerPixel;
    spectrogram.start (openForSpectrogram, spectrogramChannel, columns, rows);
    spectrogramImage = juce::Image (juce::Image::RGB, columns, rows, true);
    spectrogramColumnsDrawn = 0;
    repaint();
}

void AudioThumbnailComponent::drawNewSpectrogramColumns (bool all)
{
    if (! spectrogram.isStarted() || ! spectrogramImage.isValid())
        return;

    if (all)
        spectrogramColumnsDrawn = 0;

    const int done = spectrogram.getColumnsDone(), rows = spectrogram.getRows();
    if (done <= spectrogramColumnsDrawn)
        return;

    {
        const juce::Image::BitmapData pixels (spectrogramImage, spectrogramColumnsDrawn, 0, done - spectrogramColumnsDrawn,
                                              rows, juce::Image::BitmapData::writeOnly);
        for (int c = 0; c < pixels.width; ++c)
            for (int r = 0; r < rows; ++r)
                pixels.setPixelColour (c, rows - 1 - r,
                                       FileSpectrogram::colourOf (spectrogram.levelAt (spectrogramColumnsDrawn + c, r, spectrogramLogarithmic)));
    }

    const int from = spectrogramColumnsDrawn / spectrogramCellsPerPixel;
    spectrogramColumnsDrawn = done;
    if (spectrogramShown)
        repaint (all ? getLocalBounds() : juce::Rectangle<int> (from, 0, done / spectrogramCellsPerPixel - from + 1, getHeight()));
}

void AudioThumbnailComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    g.setColour (juce::Colour (0xffd3d3d3));

    if (thumbnail.getTotalLength() > 0.0)
    {
        if (spectrogramShown)
        {
            // Across the whole overview, as the cursor and a drag map time.
            if (spectrogramImage.isValid())
            {
                g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
                g.drawImage (spectrogramImage, getLocalBounds().toFloat());
            }
            // The colour map's scale in the top right corner.
            SpectrogramColours::drawScale (g, { getWidth() - 150, 4, 146, 18 });
        }
        else
        {
            const juce::Rectangle<int> waveformArea (3, 3, juce::jmax (0, getWidth() - 6), juce::jmax (0, getHeight() - 6));
            thumbnail.drawChannels (g, waveformArea, 0.0, thumbnail.getTotalLength(), 1.0f);
        }

        g.setColour (juce::Colour (0xffff0000));
        g.fillRect (juce::Rectangle<float> ((float) (getWidth() * currentPosition), 0.0f, 1.0f, (float) getHeight()));
    }
    else
    {
        g.setColour (juce::Colour (0xffffffff));
        g.drawFittedText ("No audio file loaded.\nPlease click the \"Load File...\" button.",
                          getLocalBounds(), juce::Justification::centred, 2);
    }
}

void AudioThumbnailComponent::mouseDrag (const juce::MouseEvent& event)
{
    // A zero-width overview has no position to map to; the right button opens its menu.
    if (transportSource == nullptr || getWidth() <= 0 || ! event.mods.isLeftButtonDown())
        return;

    const double x = juce::jmax (0, event.x);
    const double seconds = x / getWidth() * transportSource->getLengthInSeconds();

    if (onSeek != nullptr)
    {
        onSeek (seconds);
        return;
    }

    // The transport's reader is also read on the audio thread: a seek between two of its
    // blocks, never in the middle of one.
    const juce::ScopedLock audioLock (deviceManager.getAudioCallbackLock());
    transportSource->setPosition (seconds);
}

void AudioThumbnailComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &thumbnail)
        repaint();
}

juce::String AudioThumbnailComponent::getReadoutAt (juce::Point<int> point, bool dragging) const
{
    const int x = point.x;
    const double length = transportSource != nullptr ? transportSource->getLengthInSeconds() : 0.0;
    if (! (length > 0.0) || getWidth() <= 0)
        return {};

    // The position a drag here would move to, kept within the file.
    const double seconds = juce::jlimit (0.0, length, (double) x / getWidth() * length);
    auto text = HoverReadout::formatTime (seconds) + " of " + HoverReadout::formatTime (length);

    if (dragging || transportSource->isPlaying())
        text << "\nheard " << HoverReadout::formatTime (currentPosition * length);

    // On the spectrogram, the frequency and the level under the pointer too.
    if (spectrogramShown && spectrogram.isStarted() && getHeight() > 0)
    {
        const int column = juce::jlimit (0, spectrogram.getColumns() - 1, x * spectrogramCellsPerPixel);
        // The upper of the pixel's cells.
        const int row = juce::jlimit (0, spectrogram.getRows() - 1,
                                      (getHeight() - point.y) * spectrogramCellsPerPixel - 1);
        text << "\n"
             << HoverReadout::formatFrequency (FileSpectrogram::frequencyOfRow (row, spectrogram.getRows(), spectrogramLogarithmic))
             << ": ";
        if (column < spectrogram.getColumnsDone())
        {
            const auto level = spectrogram.levelAt (column, row, spectrogramLogarithmic);
            text << (level == 0 ? juce::String ("below -120 dBFS")
                                : juce::String (juce::roundToInt (FileSpectrogram::decibelsOf (level))) + " dBFS");
        }
        else
        {
            text << "being computed";
        }
    }

    return text;
}

double AudioThumbnailComponent::getHeardPosition() const
{
    PresentationQueue<1>::Values heard;

    if (heardPositions != nullptr && heardPositions->readLatestDue (momentShownAtThisTickMs(), heard) >= 0)
        return heard[0];

    return transportSource != nullptr ? transportSource->getCurrentPosition() : 0.0;
}

void AudioThumbnailComponent::timerCallback()
{
    if (transportSource == nullptr)
        return;

    if (spectrogramShown)
        drawNewSpectrogramColumns (false);

    // A file without length keeps the cursor at the start instead of dividing by zero.
    const double length = transportSource->getLengthInSeconds();
    const double previousPosition = currentPosition;
    currentPosition = length > 0.0 ? getHeardPosition() / length : 0.0;

    // Only the cursor moves between ticks: repainting where it was and where it is
    // gives the same pixels as repainting everything, for a fraction of the cost.
    if (currentPosition != previousPosition)
    {
        repaint (cursorArea (previousPosition));
        repaint (cursorArea (currentPosition));
    }
}

juce::Rectangle<int> AudioThumbnailComponent::cursorArea (double position) const
{
    // The 1-pixel cursor at a fractional x touches at most two columns; a margin
    // on each side keeps the antialiased edges inside.
    const double x = getWidth() * position;
    if (! std::isfinite (x))
        return getLocalBounds();
    const int left = (int) std::floor (x) - 1;
    return { left, 0, 4, getHeight() };
}
