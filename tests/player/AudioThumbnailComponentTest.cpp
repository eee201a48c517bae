#include "formats/PlayerFormats.h"
#include "support/MessageLoop.h"
#include "support/MouseEvents.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include "player/AudioPlayerComponent.h"
#include "player/AudioThumbnailComponent.h"
#include "player/FileOpener.h"

#include <gtest/gtest.h>

#include <regex>

using namespace lumetra::test;

namespace
{
class Overview : public ::testing::Test
{
protected:
    // The size and the tone fix the numbers used below: 88200 samples over 735 pixels is 120
    // samples a pixel, so x = 147 is sample 17640, or 0.4 s.
    Overview()
    {
        PlayerFormats::registerAll (formats);
        overview.setSize (735, 170);
        wav = writeWav (folder.file ("tone.wav"), makeSine (2, 44100 * 2, 220.0, 44100.0, 0.8f), 44100.0);
    }

    ~Overview() override
    {
        // Detached before the transport loses its source; the pump then delivers the queued
        // message while the overview still exists.
        overview.setTransportSource (nullptr);
        transport.setSource (nullptr);
        pump (20);
    }

    /** A transport over the file, prepared as the device would prepare it. */
    void attachTransport (const juce::File& file)
    {
        // Let go of first, because resetting the reader destroys the one the old source still
        // points to.
        transport.setSource (nullptr);
        reader.reset (formats.createReaderFor (file));
        // False leaves ownership with the fixture's reader; with true it would be deleted twice.
        readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.get(), false);
        transport.setSource (readerSource.get(), 0, nullptr, reader->sampleRate);
        // Until it is prepared the transport has no sample rate, so it would ignore seeks and
        // report position 0.
        transport.prepareToPlay (512, 44100.0);
        overview.setTransportSource (&transport);
    }

    /** Gives the overview the file as the panel does, opened with a reader of its own. */
    void giveFile (const juce::File& file)
    {
        auto opened = FileOpener::openNow (juce::URL (file));
        overview.showFile (juce::URL (file), opened != nullptr ? std::move (opened->overviewReader) : nullptr,
                           file.getSize(), file.getLastModificationTime(), [url = juce::URL (file)]
                           { return FileOpener::openForReadingThrough (url); });
    }

    void showFile (const juce::File& file)
    {
        giveFile (file);
        ASSERT_TRUE (pumpUntil ([this]
                                { return overview.thumbnail.isFullyLoaded(); },
                                5000));
        pump (20);
    }

    static int countPixels (const juce::Image& image, std::function<bool (juce::Colour)> matches)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += matches (image.getPixelAt (x, y)) ? 1 : 0;
        return count;
    }

    // The waveform's grey is 0xd3, or 211, below the limit of 230, so no pixel counts as both.
    static bool isTextWhite (juce::Colour c) { return c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230; }
    static bool isWaveformGrey (juce::Colour c) { return c == juce::Colour (0xffd3d3d3); }

    TempFolder folder;
    juce::File wav;
    juce::AudioDeviceManager devices;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transport;
    // Declared last so that it is destroyed first, before the device and format managers it was
    // constructed with.
    AudioThumbnailComponent overview { devices, formats };
};

TEST_F (Overview, ShowsTheHintOnBlackUntilAFileWithLengthIsGiven)
{
    auto image = overview.createComponentSnapshot (overview.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0xff000000));
    EXPECT_GT (countPixels (image, isTextWhite), 100); // the two-line text
    EXPECT_LT (countPixels (image, isWaveformGrey), 20); // at most the text's antialiasing

    const auto empty = writeWav (folder.file ("empty.wav"), juce::AudioBuffer<float> (2, 0), 44100.0);
    showFile (empty);
    image = overview.createComponentSnapshot (overview.getLocalBounds(), true, 1.0f);
    EXPECT_GT (countPixels (image, isTextWhite), 100);
}

TEST_F (Overview, DrawsTheWaveformInsetWithTheCursorAtTheLeftEdge)
{
    showFile (wav);
    const auto image = overview.createComponentSnapshot (overview.getLocalBounds(), true, 1.0f);

    EXPECT_EQ (countPixels (image, isTextWhite), 0);
    EXPECT_GT (countPixels (image, isWaveformGrey), 10000);
    // The 3-pixel inset stays black; the cursor spans the full height at x = 0.
    EXPECT_EQ (image.getPixelAt (400, 1), juce::Colour (0xff000000));
    // With a width of 735 the right inset is x = 732 to 734.
    EXPECT_EQ (image.getPixelAt (733, 85), juce::Colour (0xff000000));
    EXPECT_EQ (image.getPixelAt (0, 1), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (0, 168), juce::Colour (0xffff0000));
}

TEST_F (Overview, TheSameURLIsNotReadAgain)
{
    showFile (wav);
    giveFile (wav);
    EXPECT_TRUE (overview.thumbnail.isFullyLoaded());

    const auto other = writeWav (folder.file ("other.wav"), makeSine (1, 44100, 100.0, 44100.0, 0.5f), 44100.0);
    giveFile (other);
    EXPECT_EQ (overview.currentURL, juce::URL (other));
    EXPECT_DOUBLE_EQ (overview.thumbnail.getTotalLength(), 1.0);
}

TEST_F (Overview, DraggingSeeksTheTransport)
{
    showFile (wav);
    attachTransport (wav);

    struct Case
    {
        float x;
        double seconds;
    };

    // Whole pixels: x / 735 of the 2 s file; no upper clamp past the right edge.
    for (auto c : { Case { 147.0f, 0.4 }, Case { -50.0f, 0.0 }, Case { 735.0f, 2.0 }, Case { 1470.0f, 4.0 }, Case { 0.0f, 0.0 }, Case { 73.0f, 73.0 / 735.0 * 2.0 } })
    {
        overview.mouseDrag (dragAt (overview, c.x, 50.0f));
        EXPECT_NEAR (transport.getCurrentPosition(), c.seconds, 1.0 / 44100.0) << c.x;
    }

    // The cursor is kept as a fraction of the length, not in seconds, so the last drag to x = 73
    // gives about 0.0993.
    overview.timerCallback();
    EXPECT_NEAR (overview.currentPosition, 73.0 / 735.0, 1e-4);
}

TEST_F (Overview, ReadsOutTheTimeUnderThePointerAndWhileDraggingTheCursorsPosition)
{
    EXPECT_EQ (overview.getReadoutAt ({ 100, 50 }, false), ""); // no file, nothing to read

    showFile (wav);
    attachTransport (wav);

    // x / 735 of the 2 s file, kept within it.
    EXPECT_EQ (overview.getReadoutAt ({ 147, 50 }, false), "0:00.4 of 0:02.0");
    EXPECT_EQ (overview.getReadoutAt ({ -20, 50 }, false), "0:00.0 of 0:02.0");
    EXPECT_EQ (overview.getReadoutAt ({ 2000, 50 }, false), "0:02.0 of 0:02.0");

    overview.mouseDrag (dragAt (overview, 551.0f, 50.0f));
    overview.timerCallback();
    EXPECT_EQ (overview.getReadoutAt ({ 551, 50 }, true), "0:01.5 of 0:02.0\nheard 0:01.5");
}

TEST_F (Overview, NoLengthOrNoWidthNeverGivesANonFinitePosition)
{
    const auto empty = writeWav (folder.file ("empty.wav"), juce::AudioBuffer<float> (2, 0), 44100.0);
    showFile (empty);
    attachTransport (empty);

    // A length of zero would make the fraction 0 / 0, which is not a number; the cursor must stay
    // at 0.
    overview.timerCallback();
    EXPECT_EQ (overview.currentPosition, 0.0);

    showFile (wav);
    attachTransport (wav);
    // A known start shows that the drag at zero width, where x / width is infinite, leaves the
    // position alone.
    transport.setPosition (0.5);
    overview.setSize (0, 170);
    overview.mouseDrag (dragAt (overview, 10.0f, 5.0f));
    EXPECT_TRUE (std::isfinite (transport.getCurrentPosition()));
    EXPECT_NEAR (transport.getCurrentPosition(), 0.5, 1e-3);

    // A waveform area of zero size draws only the cursor.
    overview.setSize (5, 5);
    overview.createComponentSnapshot (overview.getLocalBounds(), true, 1.0f);
}

TEST_F (Overview, AttachingAndDetachingResetsTheCursorAndTheTimerWhenDelivered)
{
    showFile (wav);
    attachTransport (wav);
    pump (20);
    EXPECT_TRUE (overview.isTimerRunning());

    // A value no reset would give, so the later 0 can only come from the delivered message.
    overview.currentPosition = 0.7;
    overview.setTransportSource (nullptr);
    EXPECT_EQ (overview.currentPosition, 0.7); // nothing happens synchronously
    pump (20);
    EXPECT_EQ (overview.currentPosition, 0.0);
    EXPECT_FALSE (overview.isTimerRunning());

    // Detach then attach in one pass: both messages find the new transport.
    overview.setTransportSource (nullptr);
    overview.setTransportSource (&transport);
    pump (20);
    EXPECT_TRUE (overview.isTimerRunning());
}

// The message is still queued when its component is destroyed, and the pump delivers it. There is
// nothing to assert: the test passes if handling it doesn't touch the destroyed component.
TEST_F (Overview, AResetArrivingAfterTheOverviewIsGoneIsIgnored)
{
    auto temporary = std::make_unique<AudioThumbnailComponent> (devices, formats);
    temporary->setTransportSource (&transport);
    temporary.reset();
    pump (20);
}
} // namespace

// The spectrogram in the overview's place: filled in from the file, at twice the pixels
// each way, the waveform's drawing back when it is chosen again, the readout reading the
// frequency and level under the pointer.
TEST_F (Overview, ShowsTheFilesSpectrogramAndTheWaveformAgain)
{
    showFile (wav);
    attachTransport (wav);
    const auto waveform = overview.createComponentSnapshot (overview.getLocalBounds());

    overview.showSpectrogram (true);
    ASSERT_TRUE (pumpUntil ([this]
                            { return overview.spectrogram.isFinished(); },
                            10000));
    overview.timerCallback();
    EXPECT_EQ (overview.spectrogram.getColumns(), 1470);
    EXPECT_EQ (overview.spectrogram.getRows(), 340);
    EXPECT_EQ (overview.spectrogram.getColumnsDone(), 1470);

    // The 220 Hz tone (-1.9 dBFS) lights the cell 3.7 up from the bottom on the linear
    // axis, the upper half of the second pixel.
    const auto picture = overview.createComponentSnapshot (overview.getLocalBounds());
    const auto toneY = 170 - 2;
    EXPECT_GT (picture.getPixelAt (300, toneY).getBrightness(), 0.6f);
    EXPECT_LT (picture.getPixelAt (300, 60).getBrightness(), 0.05f);
    const auto readout = overview.getReadoutAt ({ 300, toneY }, false);
    EXPECT_TRUE (std::regex_match (readout.toStdString(), std::regex ("0:00\\.8 of 0:02\\.0\n2\\d\\d Hz: -\\d dBFS"))) << readout;
    EXPECT_TRUE (overview.getReadoutAt ({ 300, 60 }, false).endsWith ("below -120 dBFS"));

    // At a desktop scale of 2 each cell is a pixel of the screen's, exactly.
    const auto doubled = overview.createComponentSnapshot (overview.getLocalBounds(), true, 2.0f);
    ASSERT_EQ (doubled.getWidth(), 1470);
    for (int x : { 4, 17, 600, 1469 }) // clear of the cursor at the start
        for (int y : { 0, 163, 336, 339 })
            EXPECT_EQ (doubled.getPixelAt (x, y), FileSpectrogram::colourOf (overview.spectrogram.levelAt (x, 339 - y, false)))
                << x << ", " << y;

    // The logarithmic axis: the tone at its place on it.
    overview.followSpectrum (true, FileSpectrogram::Channel::left);
    const int logY = 169 - (int) (SpectrumComponent::logPositionOf (220.0) * 170.0);
    EXPECT_GT (overview.createComponentSnapshot (overview.getLocalBounds()).getPixelAt (300, logY).getBrightness(), 0.8f);

    overview.showSpectrogram (false);
    const auto again = overview.createComponentSnapshot (overview.getLocalBounds());
    for (int y = 0; y < 170; y += 7)
        for (int x = 0; x < 735; x += 7)
            ASSERT_EQ (again.getPixelAt (x, y), waveform.getPixelAt (x, y)) << x << ", " << y;
}
