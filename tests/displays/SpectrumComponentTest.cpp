#include "support/TestSignals.h"

#include "displays/SpectrogramColours.h"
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

namespace
{
using Options = SpectrumComponent::Options;

/** One frame of the last samples of channel 0 (as many as the transform takes),
    `elapsedMs` after the last. */
void showFrame (SpectrumComponent& spectrum, const juce::AudioBuffer<float>& signal, double elapsedMs)
{
    const int size = spectrum.transformSize();
    std::fill (spectrum.fftBuffer.begin(), spectrum.fftBuffer.end(), 0.0f);
    const auto* samples = signal.getReadPointer (0, signal.getNumSamples() - size);
    std::copy (samples, samples + size, spectrum.fftBuffer.begin());
    spectrum.computeSpectrum (elapsedMs);
}

int tallestBar (const SpectrumComponent::Levels& levels)
{
    return (int) std::distance (levels.begin(), std::max_element (levels.begin(), levels.end()));
}
} // namespace

TEST (SpectrumLogAxis, AToneLightsTheBarAtItsFrequencyAndReadsItsLevel)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SpectrumComponent spectrum;
        spectrum.fillBinIndex (rate);
        spectrum.setOptions ({ Options::Axis::logarithmic });

        // Low tones fall between bins several bars apart; high ones inside wide bars.
        for (double hz : { 100.0, 440.0, 1000.0, 3150.0, 10000.0, 19000.0 })
        {
            showFrame (spectrum, makeSine (1, 4096, hz, rate, 0.5f), 40.0);
            const int expected = spectrum.barAt ((float) (spectrum.positionOf (hz) * spectrum.spectrumArea.getWidth()));
            // Levels are whole dB: around a low tone several bars share the top level. The
            // middle of that run is where it shows.
            const auto& levels = spectrum.spectrumLevels;
            int first = tallestBar (levels), last = first;
            while (last + 1 < SpectrumComponent::numPoints && levels[(size_t) last + 1] == levels[(size_t) first])
                ++last;
            const int bar = (first + last) / 2;
            EXPECT_NEAR (bar, expected, 1) << hz << " Hz at " << rate;
            // A half-scale sine reads -12 dB on both axes.
            EXPECT_NEAR (spectrum.spectrumLevels[(size_t) bar], 88, 1) << hz << " Hz at " << rate;
        }
    }
}

TEST (SpectrumLogAxis, NoiseFillsEveryBarBelowHalfTheRateAndNoneAbove)
{
    for (double rate : { 44100.0, 16000.0 })
    {
        SpectrumComponent spectrum;
        spectrum.fillBinIndex (rate);
        spectrum.setOptions ({ Options::Axis::logarithmic });
        showFrame (spectrum, makeNoise (1, 4096, 0.5f, 11), 40.0);

        for (int i = 0; i < SpectrumComponent::numPoints; ++i)
        {
            const double low = spectrum.frequencyAt ((double) i / SpectrumComponent::numPoints);
            if (low < rate / 2.0)
                EXPECT_GT (spectrum.spectrumLevels[(size_t) i], 40) << "bar " << i << " at " << rate;
            else
                EXPECT_EQ (spectrum.spectrumLevels[(size_t) i], 0) << "bar " << i << " at " << rate;
        }
    }
}

TEST (SpectrumOptions, PeakMarkersFallAtTheStatedRateAndNeverBelowTheBar)
{
    SpectrumComponent spectrum;
    spectrum.fillBinIndex (44100.0);
    Options options;
    options.peakHold = true;
    spectrum.setOptions (options);

    const auto tone = makeSine (1, 4096, 1000.0, 44100.0, 1.0f);
    juce::AudioBuffer<float> silence (1, 4096);
    silence.clear();

    showFrame (spectrum, tone, 0.0);
    const int bar = tallestBar (spectrum.spectrumLevels);
    const float top = spectrum.peakLevels[(size_t) bar];
    EXPECT_EQ (top, (float) spectrum.spectrumLevels[(size_t) bar]);

    // One second of silent frames, 40 ms apart: the bar drops at once, the marker by the rate.
    for (int frame = 1; frame <= 25; ++frame)
    {
        showFrame (spectrum, silence, 40.0);
        EXPECT_EQ (spectrum.spectrumLevels[(size_t) bar], 0);
        EXPECT_NEAR (spectrum.peakLevels[(size_t) bar], top - SpectrumComponent::peakFallDbPerSecond * 0.04f * (float) frame, 1e-3f);
    }

    // The tone again: the marker is back on the bar's top at once.
    showFrame (spectrum, tone, 40.0);
    EXPECT_EQ (spectrum.peakLevels[(size_t) bar], top);

    // Drawn: a light line across the bar at the marker's height, above an empty bar.
    for (int frame = 0; frame < 10; ++frame)
        showFrame (spectrum, silence, 40.0);
    juce::Image image (juce::Image::RGB, 900, 500, true);
    {
        juce::Graphics g (image);
        spectrum.drawSpectrum (g);
    }
    const auto area = spectrum.spectrumArea;
    const int x = (int) (area.getX() + ((float) bar + 0.4f) * spectrum.barStep);
    const int markerY = (int) (area.getBottom() - spectrum.peakLevels[(size_t) bar] * area.getHeight() / 100.0f);
    // The bars are a pixel wide: the marker's column is partly covered, in grey.
    float brightest = 0.0f;
    for (int y = markerY; y <= markerY + 2; ++y)
    {
        const auto pixel = image.getPixelAt (x, y);
        EXPECT_TRUE (pixel.getRed() == pixel.getGreen() && pixel.getGreen() == pixel.getBlue()) << y;
        brightest = std::max (brightest, pixel.getBrightness());
    }
    EXPECT_GT (brightest, 0.4f);
    EXPECT_EQ (image.getPixelAt (x, markerY + 4).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (x, markerY - 3).getARGB(), 0xff000000u);
}

TEST (SpectrumOptions, AveragingFollowsItsTimeConstantInPower)
{
    const auto tone = makeSine (1, 4096, 1000.0, 44100.0, 1.0f);
    juce::AudioBuffer<float> silence (1, 4096);
    silence.clear();

    struct Case
    {
        Options::Averaging averaging;
        double seconds;
    };

    for (auto c : { Case { Options::Averaging::shortTerm, SpectrumComponent::shortAveragingSeconds },
                    Case { Options::Averaging::longTerm, SpectrumComponent::longAveragingSeconds } })
    {
        SpectrumComponent spectrum;
        spectrum.fillBinIndex (44100.0);
        Options options;
        options.averaging = c.averaging;
        spectrum.setOptions (options);

        // The first frame is taken whole; then one time constant of silence, in 40-ms frames,
        // takes the power to 1/e of it: 4.3 dB down.
        showFrame (spectrum, tone, 0.0);
        const int bar = tallestBar (spectrum.spectrumLevels);
        const int start = spectrum.spectrumLevels[(size_t) bar];
        const int frames = juce::roundToInt (c.seconds / 0.04);
        for (int frame = 0; frame < frames; ++frame)
            showFrame (spectrum, silence, 40.0);
        EXPECT_NEAR (spectrum.spectrumLevels[(size_t) bar], start - 4.34, 1.0) << c.seconds;
    }

    // Off: the silent frame reads silence at once.
    SpectrumComponent spectrum;
    spectrum.fillBinIndex (44100.0);
    showFrame (spectrum, tone, 0.0);
    showFrame (spectrum, silence, 40.0);
    EXPECT_TRUE (std::all_of (spectrum.spectrumLevels.begin(), spectrum.spectrumLevels.end(), [] (int l)
                              { return l == 0; }));
}

TEST (SpectrumOptions, BackAtTheDefaultsAFrameIsTheLinearFrameBitForBit)
{
    const auto noise = makeNoise (1, 4096, 0.3f, 5);
    SpectrumComponent fresh, toggled;
    fresh.fillBinIndex (48000.0);
    toggled.fillBinIndex (48000.0);

    toggled.setOptions ({ Options::Axis::logarithmic, true, Options::Averaging::longTerm });
    showFrame (toggled, noise, 40.0);
    toggled.setOptions ({});

    showFrame (fresh, noise, 40.0);
    showFrame (toggled, noise, 40.0);
    EXPECT_EQ (toggled.spectrumLevels, fresh.spectrumLevels);
    EXPECT_TRUE (std::all_of (toggled.peakLevels.begin(), toggled.peakLevels.end(), [] (float p)
                              { return p == 0.0f; }));
}

TEST (SpectrumReadout, TheLogarithmicAxisNamesItsFrequenciesAndTheBarsBands)
{
    SpectrumComponent spectrum;
    spectrum.setBounds (425, 250, 325, 170);
    spectrum.setOptions ({ Options::Axis::logarithmic, true });

    struct Case
    {
        int x;
        const char* pointer;
        const char* bar;
    };

    // The first pixel's centre, the one nearest 1 kHz, the last.
    for (auto c : { Case { 0, "20 Hz", "bar 20 Hz: -100 dB" }, Case { 184, "1.01 kHz", "bar 1.01 kHz: -100 dB" },
                    Case { 324, "19.79 kHz", "bar 19.73 kHz: -100 dB" } })
    {
        const auto lines = juce::StringArray::fromLines (spectrum.getReadoutAt ({ c.x, 100 }));
        ASSERT_EQ (lines.size(), 3) << c.x;
        EXPECT_EQ (lines[0], c.pointer) << c.x;
        EXPECT_EQ (lines[1], c.bar) << c.x;
        EXPECT_EQ (lines[2], "peak -100 dB") << c.x;
    }
}

namespace
{
/** One frame through the intake and the tick, as the program shows it, with options. */
SpectrumComponent::Levels analyseWith (const juce::AudioBuffer<float>& signal, double rate, const Options& options)
{
    SpectrumComponent spectrum;
    spectrum.fillBinIndex (rate);
    spectrum.prepareHandOver (rate);
    spectrum.setOptions (options);
    feed (spectrum, signal);
    spectrum.timerCallback();
    return spectrum.spectrumLevels;
}
} // namespace

TEST (SpectrumChannel, EachChoiceReadsItsOwnMixOfASineInTheRightChannelAlone)
{
    const double rate = 44100.0;
    // Half scale on bin 29, which point 16 reads: -12 dB there for the channel itself.
    auto signal = makeSine (2, 4096, 29.0 * rate / 1024.0, rate, 0.5f);
    signal.clear (0, 0, 4096);

    struct Case
    {
        Options::Channel channel;
        int level; // at point 16, 0 for nothing anywhere
    };
    for (auto c : { Case { Options::Channel::left, 0 }, Case { Options::Channel::right, 88 },
                    Case { Options::Channel::both, 85 }, // half the power: -3 dB
                    Case { Options::Channel::mid, 82 }, Case { Options::Channel::side, 82 } })
    {
        Options options;
        options.channel = c.channel;
        const auto levels = analyseWith (signal, rate, options);
        EXPECT_EQ (levels[16], c.level) << (int) c.channel;
        if (c.level == 0)
        {
            EXPECT_TRUE (std::all_of (levels.begin(), levels.end(), [] (int l)
                                      { return l == 0; }))
                << (int) c.channel;
        }
    }

    // A mono block is both channels.
    Options right;
    right.channel = Options::Channel::right;
    EXPECT_EQ (analyseWith (makeSine (1, 4096, 29.0 * rate / 1024.0, rate, 0.5f), rate, right)[16], 88);
}

TEST (SpectrumDbfs, ASineReadsItsOwnLevelWhereverItFallsBetweenBins)
{
    // -20 dBFS, at twenty frequencies that fall anywhere between bins, on both axes and
    // at every resolution.
    for (double rate : { 44100.0, 48000.0 })
    {
        for (int points : SpectrumComponent::transformSizes)
        {
            for (auto axis : { Options::Axis::linear, Options::Axis::logarithmic })
            {
                SpectrumComponent spectrum;
                spectrum.fillBinIndex (rate);
                Options options;
                options.axis = axis;
                options.level = Options::Level::dbfs;
                options.points = points;
                spectrum.setOptions (options);

                for (int i = 0; i < 20; ++i)
                {
                    const double hz = 150.0 * std::pow (1.25, i);
                    showFrame (spectrum, makeSine (1, points, hz, rate, 0.1f), 40.0);
                    const int bar = spectrum.barAt ((float) (spectrum.positionOf (hz) * spectrum.spectrumArea.getWidth()));
                    EXPECT_EQ (spectrum.spectrumLevels[(size_t) bar] - 100, -20)
                        << hz << " Hz at " << rate << ", " << points << " points"
                        << (axis == Options::Axis::linear ? ", linear" : ", logarithmic");
                }
            }
        }
    }
}

TEST (SpectrumResolution, At16384PointsA100HzToneLightsOnlyTheBarsFrom90To110Hz)
{
    // Through the intake and the tick, as the program shows it: the transform takes the
    // newest 16,384 samples heard, sixteen blocks.
    const double rate = 44100.0;
    const auto litBand = [rate] (int points)
    {
        SpectrumComponent spectrum;
        spectrum.fillBinIndex (rate);
        spectrum.prepareHandOver (rate);
        Options options;
        options.axis = Options::Axis::logarithmic;
        options.points = points;
        spectrum.setOptions (options);
        feed (spectrum, makeSine (2, 40960, 100.0, rate, 0.5f));
        spectrum.timerCallback();

        // Lit: within 40 dB of the tone's own bar.
        const auto& levels = spectrum.spectrumLevels;
        const int top = *std::max_element (levels.begin(), levels.end());
        EXPECT_NEAR (top, 88, 1) << points; // a half-scale sine: -12 dB
        double lowest = 1e9, highest = 0.0;
        for (int i = 0; i < SpectrumComponent::numPoints; ++i)
            if (levels[(size_t) i] >= top - 40)
            {
                lowest = std::min (lowest, spectrum.frequencyAt ((double) i / SpectrumComponent::numPoints));
                highest = std::max (highest, spectrum.frequencyAt ((double) (i + 1) / SpectrumComponent::numPoints));
            }
        return std::pair { lowest, highest };
    };

    const auto [low, high] = litBand (16384);
    EXPECT_GE (low, 90.0);
    EXPECT_LE (high, 110.0);
    // At 1,024 points the window's main lobe alone is wider than that.
    const auto [wideLow, wideHigh] = litBand (1024);
    EXPECT_LT (wideLow, 70.0);
    EXPECT_GT (wideHigh, 140.0);
}

TEST (SpectrumSlope, PinkNoiseReadsFlatWithThreeDbAnOctave)
{
    // Paul Kellet's filter: white noise to pink within 0.05 dB above 10 Hz at 44.1 kHz.
    // Transforms of 16,384 points, one bin a bar on the linear axis.
    const double rate = 44100.0;
    const int points = 16384, frames = 120;
    auto pink = makeNoise (1, points * frames, 1.0f, 52);
    float b[7] {};
    for (int i = 0; i < pink.getNumSamples(); ++i)
    {
        const float white = pink.getSample (0, i);
        b[0] = 0.99886f * b[0] + white * 0.0555179f;
        b[1] = 0.99332f * b[1] + white * 0.0750759f;
        b[2] = 0.96900f * b[2] + white * 0.1538520f;
        b[3] = 0.86650f * b[3] + white * 0.3104856f;
        b[4] = 0.55000f * b[4] + white * 0.5329522f;
        b[5] = -0.7616f * b[5] - white * 0.0168980f;
        pink.setSample (0, i, 0.05f * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362f));
        b[6] = white * 0.115926f;
    }

    // The mean level of each octave's bars from 78 Hz (50 Hz on the logarithmic axis) to
    // 10 kHz, after long averaging.
    const auto octaveMeans = [&] (float slope, Options::Axis axis = Options::Axis::linear)
    {
        SpectrumComponent spectrum;
        spectrum.fillBinIndex (rate);
        Options options;
        options.averaging = Options::Averaging::longTerm;
        options.slopeDbPerOctave = slope;
        options.points = points;
        options.axis = axis;
        spectrum.setOptions (options);
        for (int f = 0; f < frames; ++f)
        {
            std::fill (spectrum.fftBuffer.begin(), spectrum.fftBuffer.end(), 0.0f);
            const auto* samples = pink.getReadPointer (0, f * points);
            std::copy (samples, samples + points, spectrum.fftBuffer.begin());
            spectrum.computeSpectrum (40.0);
        }
        std::vector<double> means;
        for (double low = axis == Options::Axis::linear ? 78.125 : 50.0; low < 10000.0; low *= 2.0)
        {
            double sum = 0.0;
            int count = 0;
            for (int i = 0; i < SpectrumComponent::numPoints; ++i)
                if (const double centre = spectrum.frequencyAt ((i + 0.5) / SpectrumComponent::numPoints);
                    centre >= low && centre < std::min (2.0 * low, 10000.0))
                    sum += spectrum.spectrumLevels[(size_t) i], ++count;
            means.push_back (sum / count);
        }
        return means;
    };

    for (auto axis : { Options::Axis::linear, Options::Axis::logarithmic })
    {
        // On the logarithmic axis a bar high up spans a hundred bins of noise.
        const auto flat = octaveMeans (3.0f, axis);
        const auto [lowest, highest] = std::minmax_element (flat.begin(), flat.end());
        EXPECT_LE (*highest - *lowest, 4.0) << "octave means from " << *lowest << " to " << *highest;
    }
    // Without the slope, pink noise falls its 3 dB an octave over the seven octaves.
    const auto falling = octaveMeans (0.0f);
    EXPECT_NEAR (falling.front() - falling.back(), 3.0 * (double) (falling.size() - 1), 2.0);
    const auto steeper = octaveMeans (4.5f);
    EXPECT_NEAR (steeper.back() - steeper.front(), 1.5 * (double) (steeper.size() - 1), 2.0);
}

TEST (SpectrumSpectrogram, EachFrameIsAColumnAtTheRightOnTheColourScaleAndSilenceComesToRest)
{
    // 1 kHz at full scale on the linear axis: point 13 (1015.6 Hz) is lit.
    const double rate = 44100.0;
    SpectrumComponent spectrum;
    spectrum.fillBinIndex (rate);
    Options options;
    options.spectrogram = true;
    spectrum.setOptions (options);
    ASSERT_TRUE (spectrum.scrollImage.isValid());
    const int width = spectrum.scrollImage.getWidth(), height = spectrum.scrollImage.getHeight();
    EXPECT_EQ (width, 325);
    EXPECT_EQ (height, SpectrumComponent::numPoints);

    const auto tone = makeSine (1, SpectrumComponent::fftSize, 1000.0, rate, 1.0f);
    const auto frame = [&] (bool sound)
    {
        std::fill (spectrum.fftBuffer.begin(), spectrum.fftBuffer.end(), 0.0f);
        if (sound)
            std::copy_n (tone.getReadPointer (0), SpectrumComponent::fftSize, spectrum.fftBuffer.begin());
        spectrum.computeSpectrum (40.0);
    };

    frame (true);
    const auto toneRow = height - 1 - 13;
    const auto lit = spectrum.scrollImage.getPixelAt (width - 1, toneRow);
    EXPECT_EQ (lit, SpectrogramColours::of (SpectrogramColours::levelOf (spectrum.spectrumLevels[13] - 100.0)));
    EXPECT_GT (lit.getBrightness(), 0.8f);
    EXPECT_EQ (spectrum.scrollImage.getPixelAt (width - 1, height - 1 - 200), juce::Colour (0xff000000));

    // Three frames of silence move it three columns left.
    for (int i = 0; i < 3; ++i)
        frame (false);
    EXPECT_EQ (spectrum.scrollImage.getPixelAt (width - 4, toneRow), lit);
    EXPECT_EQ (spectrum.scrollImage.getPixelAt (width - 1, toneRow), juce::Colour (0xff000000));
    EXPECT_TRUE (spectrum.spectrogramMoved);

    // Once the image is black, silence changes nothing and repaints nothing.
    for (int i = 0; i < width; ++i)
        frame (false);
    EXPECT_FALSE (spectrum.spectrogramMoved);

    // Back to the bars: the image goes.
    spectrum.setOptions (Options {});
    EXPECT_FALSE (spectrum.scrollImage.isValid());
}
