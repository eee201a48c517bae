#include "support/TestSignals.h"

#include "displays/SpectrumComponent.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
/** Feeds a signal in device-sized blocks, as the hub does. */
void feed (SpectrumComponent& spectrum, const juce::AudioBuffer<float>& signal, int blockSize = 512)
{
    juce::AudioBuffer<float> block (signal.getNumChannels(), blockSize);

    for (int start = 0; start + blockSize <= signal.getNumSamples(); start += blockSize)
    {
        for (int c = 0; c < signal.getNumChannels(); ++c)
            block.copyFrom (c, 0, signal, c, start, blockSize);

        spectrum.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
    }
}

/** One analysed frame of the given signal (its last complete 1,024 samples). */
std::array<int, 256> analyse (const juce::AudioBuffer<float>& signal, double sampleRate)
{
    SpectrumComponent spectrum;
    spectrum.fillBinIndex (sampleRate);
    spectrum.prepareHandOver (sampleRate);
    feed (spectrum, signal);
    spectrum.timerCallback();
    return spectrum.spectrumLevels;
}

TEST (SpectrumBinIndex, MatchesTheTablesAtCommonRates)
{
    SpectrumComponent spectrum;

    spectrum.fillBinIndex (44100.0);
    EXPECT_EQ (std::vector<int> (spectrum.binIndex.begin(), spectrum.binIndex.begin() + 6), (std::vector<int> { 0, 2, 4, 5, 7, 9 }));
    EXPECT_EQ (spectrum.binIndex[255], 463);
    EXPECT_EQ (spectrum.binIndex[16], 29);

    spectrum.fillBinIndex (48000.0);
    EXPECT_EQ (std::vector<int> (spectrum.binIndex.begin(), spectrum.binIndex.begin() + 6), (std::vector<int> { 0, 2, 3, 5, 7, 8 }));
    EXPECT_EQ (spectrum.binIndex[255], 425);
}

TEST (SpectrumBinIndex, NeverPointsOutsideTheBufferAtAnyRate)
{
    SpectrumComponent spectrum;

    for (double rate : { 1.0, 100.0, 4000.0, 8000.0, 9963.0, 16000.0, 192000.0, 0.0 })
    {
        spectrum.fillBinIndex (rate);

        for (int bin : spectrum.binIndex)
            ASSERT_TRUE (bin >= 0 && bin < 2 * SpectrumComponent::fftSize) << rate << ": " << bin;
    }
}

TEST (SpectrumLevels, FullScaleSineOnBin29ReadsMinusSixDbAtPoint16)
{
    const double rate = 44100.0;
    const auto levels = analyse (makeSine (2, 4096, 29.0 * rate / 1024.0, rate, 1.0f), rate);

    EXPECT_EQ (levels[16], 94);
    // Neighbours fall off along the window's main lobe, then into the floor.
    EXPECT_LT (levels[15], levels[16]);
    EXPECT_LT (levels[17], levels[16]);
    EXPECT_LT (levels[14], levels[15]);
    EXPECT_LT (levels[100], 20);
}

TEST (SpectrumLevels, SilenceReadsZeroEverywhere)
{
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    const auto levels = analyse (silence, 44100.0);
    EXPECT_TRUE (std::all_of (levels.begin(), levels.end(), [] (int l)
                              { return l == 0; }));
}

TEST (SpectrumLevels, OnlyTheLeftChannelCounts)
{
    auto signal = makeSine (2, 4096, 1000.0, 44100.0, 1.0f);
    signal.clear (0, 0, 4096);
    const auto levels = analyse (signal, 44100.0);
    EXPECT_TRUE (std::all_of (levels.begin(), levels.end(), [] (int l)
                              { return l == 0; }));
}

TEST (SpectrumLevels, AConstantAboveFullScaleStoresALevelAbove100)
{
    juce::AudioBuffer<float> constant (1, 4096);
    juce::FloatVectorOperations::fill (constant.getWritePointer (0), 2.0f, 4096);
    const auto levels = analyse (constant, 44100.0);
    EXPECT_EQ (levels[0], 106);
}

TEST (SpectrumLevels, PointsAboveTheBufferStayZeroAtLowRates)
{
    const auto noise = makeNoise (1, 4096, 1.0f, 4);

    const auto at16k = analyse (noise, 16000.0);
    for (int i = 205; i < 256; ++i)
        EXPECT_EQ (at16k[(size_t) i], 0) << i;
    EXPECT_GT (at16k[100], 0);

    // At 8 kHz the table's upper points would reach past the buffer.
    const auto at8k = analyse (noise, 8000.0);
    EXPECT_EQ (at8k[255], 0);
}

TEST (SpectrumHandOver, ShowsTheNewestBlockHeardByNowAndEachBlockOnce)
{
    const double rate = 44100.0;
    SpectrumComponent spectrum;
    spectrum.fillBinIndex (rate);
    spectrum.prepareHandOver (rate);

    const auto sine = makeSine (1, 1024, 29.0 * rate / 1024.0, rate, 1.0f);
    juce::AudioBuffer<float> silence (1, 1024);
    silence.clear();
    const double now = juce::Time::getMillisecondCounterHiRes();

    // A sine heard already, then silence queued to be heard in ten seconds.
    spectrum.setBlockPresentationTime (now - 100.0);
    feed (spectrum, sine, 1024);
    spectrum.setBlockPresentationTime (now + 10000.0);
    feed (spectrum, silence, 1024);
    spectrum.timerCallback();
    EXPECT_EQ (spectrum.spectrumLevels[16], 94);

    // Analysed once: a later tick with nothing new keeps the levels without recomputing.
    spectrum.spectrumLevels[16] = -1;
    spectrum.timerCallback();
    EXPECT_EQ (spectrum.spectrumLevels[16], -1);

    // The output dropped the queued silence (a Stop): what comes after it is heard now.
    spectrum.setBlockPresentationTime (now - 50.0);
    feed (spectrum, silence, 1024);
    spectrum.timerCallback();
    EXPECT_EQ (spectrum.spectrumLevels[16], 0);
}

TEST (SpectrumHandOver, ABlockIsTimedByItsLastSample)
{
    const double rate = 44100.0;
    SpectrumComponent spectrum;
    spectrum.fillBinIndex (rate);
    spectrum.prepareHandOver (rate);
    const double now = juce::Time::getMillisecondCounterHiRes();

    // 1,024 samples from a device block that starts 10 ms from now: the last one is
    // heard 1023 / 44.1 = 23.2 ms after the first, 33.2 ms from now, and shown from half
    // a tick (20 ms) before, 13.2 ms from now.
    spectrum.setBlockPresentationTime (now + 10.0);
    feed (spectrum, makeSine (1, 1024, 29.0 * rate / 1024.0, rate, 1.0f), 1024);
    spectrum.timerCallback();
    EXPECT_EQ (spectrum.spectrumLevels[16], 0);

    juce::Thread::sleep (30);
    spectrum.timerCallback();
    EXPECT_EQ (spectrum.spectrumLevels[16], 94);
}

TEST (SpectrumIntake, ABufferWithoutChannelsAddsNothing)
{
    SpectrumComponent spectrum;
    juce::AudioBuffer<float> empty (0, 512);
    spectrum.getNextAudioBlock (juce::AudioSourceChannelInfo (empty));
    EXPECT_EQ (spectrum.fifoFill, 0);
}

TEST (SpectrumDrawing, BarsUseTheAreaAndTheGradient)
{
    SpectrumComponent spectrum;
    spectrum.spectrumLevels.fill (0);
    spectrum.spectrumLevels[0] = 100; // full height: red at the top
    spectrum.spectrumLevels[128] = 50; // half height: between green and yellow at its top

    juce::Image image (juce::Image::ARGB, 900, 500, true);
    {
        juce::Graphics g (image);
        spectrum.drawSpectrum (g);
    }

    EXPECT_EQ (image.getPixelAt (600, 300), juce::Colour (0xff000000)); // empty area is black
    EXPECT_EQ (image.getPixelAt (420, 300).getAlpha(), 0); // nothing outside the area
    const auto top0 = image.getPixelAt (425, 251);
    EXPECT_GT (top0.getRed(), 240);
    EXPECT_LT (top0.getGreen(), 30);
    const auto bottom0 = image.getPixelAt (425, 418);
    EXPECT_LT (bottom0.getRed(), 20);
    EXPECT_GT (bottom0.getGreen(), 120);

    // Bar 128 starts at x = 425 + 128 * 1.26953125 = 587.5 and is 85 px high.
    EXPECT_EQ (image.getPixelAt (588, 330), juce::Colour (0xff000000));
    EXPECT_NE (image.getPixelAt (588, 340), juce::Colour (0xff000000));
}
/** The bars as first drawn: a gradient fill for each, the slow reference. */
void drawWithGradientFills (const SpectrumComponent& spectrum, juce::Graphics& g)
{
    const auto area = spectrum.spectrumArea;
    g.setColour (juce::Colour (0xff000000));
    g.fillRect (area);
    juce::ColourGradient gradient (juce::Colour (0xff008000), area.getX(), area.getBottom(), juce::Colour (0xffff0000),
                                   area.getX(), area.getY(), false);
    gradient.addColour (0.6, juce::Colour (0xffffff00));
    g.setGradientFill (gradient);
    for (size_t i = 0; i < (size_t) SpectrumComponent::numPoints; ++i)
    {
        const float barHeight = (float) spectrum.spectrumLevels[i] * area.getHeight() / 100.0f;
        g.fillRect ((float) i * spectrum.barStep + area.getX(), area.getBottom() - barHeight, spectrum.barStep * 0.8f, barHeight);
    }
}

TEST (SpectrumDrawing, BarsCutFromTheDrawnGradientAreTheGradientFillsPixelForPixel)
{
    SpectrumComponent spectrum;
    juce::Random random (3);

    // Jumps anywhere, then small steps as noise makes from frame to frame (bars going
    // to and from nothing among them), each frame drawn over the one before.
    for (int state = 0; state < 40; ++state)
    {
        for (auto& level : spectrum.spectrumLevels)
            level = state < 16 ? random.nextInt (101) : juce::jlimit (0, 100, level + random.nextInt ({ -4, 5 }));
        // Louder than 0 dB, the bar reaches above the area.
        if (state == 15)
            spectrum.spectrumLevels[40] = 130;
        // Where the panel paints from, and shifted, as a window's repaint region may be.
        const auto origin = state % 2 == 0 ? juce::Point<int>() : juce::Point<int> (-7, 3);

        auto render = [&] (auto draw)
        {
            juce::Image image (juce::Image::RGB, 900, 500, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff2a3236));
            g.setOrigin (origin);
            draw (g);
            return image;
        };
        const auto fast = render ([&] (juce::Graphics& g)
                                  { spectrum.drawSpectrum (g); });
        const auto reference = render ([&] (juce::Graphics& g)
                                       { drawWithGradientFills (spectrum, g); });

        int differing = 0;
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 900; ++x)
                differing += fast.getPixelAt (x, y) != reference.getPixelAt (x, y);
        EXPECT_EQ (differing, 0) << "state " << state;
    }
}
} // namespace

TEST (SpectrumDrawing, APaintOfTheAreaAFrameNamesCoversEveryPixelThatChanged)
{
    SpectrumComponent spectrum;
    juce::Random random (5);

    // The bars drawn at a desktop scale: the area and a margin of the panel around it.
    const auto seen = spectrum.spectrumArea.getSmallestIntegerContainer().expanded (8);
    const auto render = [&] (const SpectrumComponent::Levels& levels, float scale)
    {
        spectrum.spectrumLevels = levels;
        juce::Image image (juce::Image::RGB, (int) ((float) seen.getWidth() * scale), (int) ((float) seen.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::translation (-seen.getPosition().toFloat()).scaled (scale));
        drawWithGradientFills (spectrum, g);
        return image;
    };

    SpectrumComponent::Levels before {};
    for (int frame = 0; frame < 24; ++frame)
    {
        // Jumps anywhere, steps as noise makes them, single bars, and bars to and from nothing.
        auto after = before;
        if (frame < 6)
            for (auto& level : after)
                level = random.nextInt (101);
        else if (frame < 16)
            for (auto& level : after)
                level = juce::jlimit (0, 100, level + random.nextInt ({ -4, 5 }));
        else
            after[(size_t) random.nextInt (256)] = frame % 2 == 0 ? 0 : random.nextInt (101);

        const auto named = spectrum.areaChangedBetween (before, after);
        for (const float scale : { 1.0f, 2.0f })
        {
            const auto old = render (before, scale), now = render (after, scale);
            int outside = 0;
            for (int y = 0; y < old.getHeight(); ++y)
                for (int x = 0; x < old.getWidth(); ++x)
                    if (old.getPixelAt (x, y) != now.getPixelAt (x, y)
                        && ! named.contains (seen.getX() + (int) ((float) x / scale), seen.getY() + (int) ((float) y / scale)))
                        ++outside;
            EXPECT_EQ (outside, 0) << "frame " << frame << " at " << scale << "x";
        }

        // A single bar that moved names little more than its own column.
        if (frame >= 16 && before != after)
        {
            EXPECT_LE (named.getWidth(), (int) spectrum.barStep + 3) << "frame " << frame;
        }
        before = after;
    }

    // Nothing changed, nothing to paint; a bar above the area takes the whole area.
    EXPECT_TRUE (spectrum.areaChangedBetween (before, before).isEmpty());
    auto loud = before;
    loud[40] = 130;
    EXPECT_EQ (spectrum.areaChangedBetween (before, loud), spectrum.spectrumArea.getSmallestIntegerContainer());
}

TEST (SpectrumReadout, NamesTheBarDrawnUnderThePointerAtBothEndsAndAt1kHz)
{
    SpectrumComponent spectrum;
    spectrum.setBounds (425, 250, 325, 170);

    // Bar 0 (0 Hz), bar 13 (1015.6 Hz, the one nearest 1 kHz) and bar 255 (19.92 kHz),
    // each alone at a level of its own: every column where it is drawn must read it.
    struct Case
    {
        int bar;
        int level;
        const char* text;
    };

    for (auto c : { Case { 0, 94, "bar 0 Hz: -6 dB" }, Case { 13, 57, "bar 1.02 kHz: -43 dB" }, Case { 255, 100, "bar 19.92 kHz: 0 dB" } })
    {
        spectrum.spectrumLevels.fill (0);
        spectrum.spectrumLevels[(size_t) c.bar] = c.level;

        juce::Image image (juce::Image::RGB, 900, 500, true);
        {
            juce::Graphics g (image);
            spectrum.drawSpectrum (g);
        }

        int columnsDrawn = 0;
        for (int x = 0; x < 325; ++x)
        {
            // The gradient's green at the base: bright where the bar covers most of the column.
            if (image.getPixelAt (425 + x, 419).getGreen() < 64)
                continue;

            ++columnsDrawn;
            const auto lines = juce::StringArray::fromLines (spectrum.getReadoutAt ({ x, 100 }));
            ASSERT_EQ (lines.size(), 2) << x;
            EXPECT_EQ (lines[1], c.text) << x;
            EXPECT_TRUE (spectrum.barColumn (c.bar).contains (x, 100)) << x;
        }
        EXPECT_GE (columnsDrawn, 1) << c.bar;
    }

    // The pointer's own frequency: the pixel's centre on the 0-20 kHz axis.
    struct Pointer
    {
        int x;
        const char* text;
    };
    for (auto p : { Pointer { 0, "31 Hz" }, Pointer { 16, "1.02 kHz" }, Pointer { 324, "19.97 kHz" } })
        EXPECT_EQ (juce::StringArray::fromLines (spectrum.getReadoutAt ({ p.x, 0 }))[0], p.text) << p.x;

    // Beyond the area (a pointer on its edge) it reads the nearest bar, never past the table.
    EXPECT_EQ (spectrum.barAt (-3.0f), 0);
    EXPECT_EQ (spectrum.barAt (400.0f), 255);
}
