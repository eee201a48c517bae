/*
 * Checks how the player panel looks and how its sliders reach the audio chain: fixed bounds,
 * texts, ranges, colours and finally drawn pixels. Each test gets a fresh panel with no audio
 * device, so a test that needs a sample rate or audio hands it to the hub itself. The spectrum,
 * meters and correlation display belong to the hub and join the panel at its first paint, which is
 * why the drawing tests take one snapshot before they look at anything. Slider changes and clicks
 * arrive through the message loop, so it has to be pumped between a change and its check.
 */
#include "support/AlsaTestDevice.h"
#include "support/MessageLoop.h"
#include "support/TestFiles.h"
#include "support/TestSignals.h"

#include "dsp/LowPassCoefficients.h"
#include "player/AudioPlayerComponent.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
/** A desktop window around the panel while it lives: the spectrum draws only
    when the panel is on screen. */
struct OnScreen
{
    explicit OnScreen (juce::Component& content)
        : panel (content)
    {
        window.setSize (900, 500);
        // For isShowing() to be true, the panel and its parent must both be visible and the parent
        // must be on the desktop.
        window.addAndMakeVisible (panel);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    // The panel is only borrowed. It leaves the window here and lives on until the fixture
    // destroys it.
    ~OnScreen()
    {
        window.removeFromDesktop();
        window.removeChildComponent (&panel);
    }

    juce::Component& panel;
    juce::Component window;
};

class PanelLayout : public ::testing::Test
{
protected:
    PanelLayout()
    {
        panel = std::make_unique<AudioPlayerComponent>();
        panel->setSize (900, 640);
    }

    // The panel is destroyed by hand while the device member still exists. The message loop then
    // runs once more, so that messages still queued are handled before the next test.
    ~PanelLayout() override
    {
        panel.reset();
        pump (20);
    }

    static juce::Rectangle<int> r (int x, int y, int w, int h) { return { x, y, w, h }; }

    AlsaTestDevice device { AlsaTestDevice::Kind::none };
    std::unique_ptr<AudioPlayerComponent> panel;
};

TEST_F (PanelLayout, EveryChildSitsAtItsFixedBounds)
{
    auto& p = *panel;
    // The displays already have their bounds here although nothing has been painted and they have
    // no parent yet.
    auto& d = *p.dspBlocks;
    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> expected {
        { &p.playButton, r (20, 210, 160, 50) },
        { &p.loadButton, r (220, 210, 160, 50) },
        { &p.volumeSlider, r (30, 280, 350, 40) },
        { &p.lowPassSlider, r (30, 330, 350, 40) },
        { &p.stereoWidthSlider, r (30, 380, 350, 40) },
        { &p.thumbnailComponent, r (16, 15, 735, 170) },
        { &d.spectrum, r (425, 250, 325, 170) },
        { &d.rmsMeterLeft, r (780, 15, 19, 390) },
        { &d.peakMeterLeft, r (805, 15, 19, 390) },
        { &d.peakMeterRight, r (830, 15, 19, 390) },
        { &d.rmsMeterRight, r (855, 15, 19, 390) },
        { &d.correlationMeter, r (425, 210, 325, 19) },
        { &p.volumeLabel, r (25, 265, 50, 30) },
        { &p.lowPassLabel, r (25, 315, 50, 30) },
        { &p.stereoWidthLabel, r (25, 365, 70, 30) },
        { &p.correlationTitleLabel, r (540, 185, 100, 30) },
        { &p.correlationMinusLabel, r (425, 220, 50, 30) },
        { &p.correlationZeroLabel, r (575, 220, 50, 30) },
        { &p.correlationPlusLabel, r (717, 220, 50, 30) },
        { &p.spectrumTitleLabel, r (690, 247, 70, 30) },
        { &p.peakLabel, r (810, 403, 50, 30) },
        { &p.rmsLeftLabel, r (778, 400, 50, 30) },
        { &p.rmsRightLabel, r (846, 400, 50, 30) },
        { &p.leftChannelLabel, r (798, 418, 50, 30) },
        { &p.rightChannelLabel, r (843, 418, 50, 30) },
        { &p.contactLabel, r (160, 415, 150, 30) },
    };

    for (const auto& [child, bounds] : expected)
        EXPECT_EQ (child->getBounds(), bounds) << child->getName() << " / " << bounds.toString();

    // Longer texts start further left: "0" at 764, the two-digit values at 755, "-100" at 750. The
    // rows are 42 px apart, from 7 to 7 + 9 * 42 = 385.
    const int meterX[] = { 764, 755, 755, 755, 755, 755, 755, 755, 755, 750 };
    const int meterY[] = { 7, 49, 91, 133, 175, 217, 259, 301, 343, 385 };
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ (p.meterDbLabels[i].getBounds(), r (meterX[i], meterY[i], 50, 30)) << i;

    // The same shift by text length as on the meter scale, with rows 31 px apart: 240, 271 and so
    // on to 395.
    const int spectrumX[] = { 410, 401, 401, 401, 401, 395 };
    for (size_t j = 0; j < 6; ++j)
        EXPECT_EQ (p.spectrumDbLabels[j].getBounds(), r (spectrumX[j], 240 + 31 * (int) j, 50, 30)) << j;

    const int frequencyX[] = { 439, 501, 546, 607, 668, 699 };
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ (p.frequencyLabels[k].getBounds(), r (frequencyX[k], 413, 50, 30)) << k;

    // Nothing depends on the panel's size, and all of it fits the 500-high window.
    p.setSize (400, 300);
    EXPECT_EQ (p.playButton.getBounds(), r (20, 210, 160, 50));
    // The lowest labels in the table are "L" and "R", which end at 418 + 30 = 448. The displays
    // are not children yet, so this loop misses them, but the table puts their lowest edge at 250
    // + 170 = 420.
    for (auto* child : p.getChildren())
        EXPECT_LE (child->getBottom(), 450);
}

TEST_F (PanelLayout, LabelsCarryTheirTextsAndFonts)
{
    auto& p = *panel;
    const std::vector<std::tuple<juce::Label*, juce::String, float>> expected {
        { &p.volumeLabel, "Volume", 12.0f },
        { &p.lowPassLabel, "Low Pass", 12.0f },
        { &p.stereoWidthLabel, "Stereo Width", 12.0f },
        { &p.correlationTitleLabel, "Stereo Correlation", 12.0f },
        { &p.correlationPlusLabel, "+1.0", 11.0f },
        { &p.correlationMinusLabel, "-1.0", 11.0f },
        { &p.correlationZeroLabel, "0", 11.0f },
        { &p.spectrumTitleLabel, "Spectrum", 11.0f },
        { &p.peakLabel, "Peak", 13.0f },
        { &p.rmsLeftLabel, "RMS", 11.0f },
        { &p.rmsRightLabel, "RMS", 11.0f },
        { &p.leftChannelLabel, "L", 13.0f },
        { &p.rightChannelLabel, "R", 13.0f },
        { &p.contactLabel, "support@lumetra.example", 14.0f },
    };

    for (const auto& [label, text, height] : expected)
    {
        EXPECT_EQ (label->getText(), text);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), height) << text;
        // isVisible() reads the component's own flag, so this holds without a window on the
        // desktop.
        EXPECT_TRUE (label->isVisible() && label->getParentComponent() == &p) << text;
    }

    const char* meterTexts[] = { "0", "-10", "-20", "-30", "-40", "-50", "-60", "-70", "-80", "-100" };
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ (p.meterDbLabels[i].getText(), meterTexts[i]);
        EXPECT_FLOAT_EQ (p.meterDbLabels[i].getFont().getHeight(), 11.0f);
    }

    const char* frequencyTexts[] = { "1k", "5k", "8k", "12k", "16k", "18k" };
    const char* spectrumTexts[] = { "0", "-20", "-40", "-60", "-80", "-100" };
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (p.frequencyLabels[i].getText(), frequencyTexts[i]);
        EXPECT_EQ (p.spectrumDbLabels[i].getText(), spectrumTexts[i]);
        EXPECT_FLOAT_EQ (p.frequencyLabels[i].getFont().getHeight(), 11.0f);
        EXPECT_FLOAT_EQ (p.spectrumDbLabels[i].getFont().getHeight(), 11.0f);
    }
}

TEST_F (PanelLayout, SlidersHaveTheirRangesIntervalsAndStartValues)
{
    struct Case
    {
        juce::Slider* slider;
        double minimum, maximum, interval, start;
    };

    // The width interval is 0.1f widened to double, and it is compared exactly. Snapping the start
    // value 1 to it gives 10 * 0.10000000149 = 1.0000000149, which is why the start values get a
    // tolerance.
    for (auto c : { Case { &panel->volumeSlider, 0, 100, 1, 100 },
                    Case { &panel->lowPassSlider, 0, 20000, 1, 20000 },
                    Case { &panel->stereoWidthSlider, 0, 2, 0.10000000149011612, 1 } })
    {
        EXPECT_EQ (c.slider->getMinimum(), c.minimum);
        EXPECT_EQ (c.slider->getMaximum(), c.maximum);
        EXPECT_EQ (c.slider->getInterval(), c.interval);
        EXPECT_NEAR (c.slider->getValue(), c.start, 1e-7); // snapped to the float interval
        EXPECT_EQ (c.slider->getSliderStyle(), juce::Slider::LinearHorizontal);
    }
}

TEST_F (PanelLayout, ButtonsShowTheirTextsAndColours)
{
    EXPECT_EQ (panel->loadButton.getButtonText(), "Load File");
    EXPECT_EQ (panel->loadButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff555555));
    EXPECT_EQ (panel->loadButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffffffff));
    EXPECT_EQ (panel->playButton.getButtonText(), "Play");
    EXPECT_EQ (panel->playButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff90ee90));
    EXPECT_EQ (panel->playButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff000000));

    // Without a file, Play changes nothing, not even the face.
    panel->playButton.triggerClick();
    pump (50);
    EXPECT_FALSE (panel->isPlaying);
    EXPECT_EQ (panel->playButton.getButtonText(), "Play");
}

TEST_F (PanelLayout, SliderHandlersDriveTheHub)
{
    // No device runs here: prepare the hub as a starting device would.
    panel->dspBlocks->prepareToPlay (512, 44100.0);
    pump (50); // the start values arrive asynchronously
    auto& chain = panel->dspBlocks->processor;

    panel->volumeSlider.setValue (50.0);
    // The slider snaps 0.3 to three intervals, 0.30000000447, and the nearest float to that is
    // 0.3f, the value expected below.
    panel->stereoWidthSlider.setValue (0.3);
    panel->lowPassSlider.setValue (1000.0);
    pump (50);
    EXPECT_FLOAT_EQ (chain.volume.getGainLinear(), 0.5f);
    EXPECT_FLOAT_EQ (chain.stereoWidth, (float) 0.30000001192092896);
    // This has to be a copy. A reference would follow the filter, and the later check that the
    // coefficients stayed the same would compare them with themselves.
    const juce::Array<float> at1k (chain.lowPassFilter.state->coefficients);
    EXPECT_EQ (at1k[0], computeLowPassCoefficients (1000.0f, 44100.0f)[0]);

    panel->lowPassSlider.setValue (0.0); // below 1 Hz: the last cutoff stays
    panel->volumeSlider.setValue (0.0);
    pump (50);
    for (int i = 0; i < at1k.size(); ++i)
        EXPECT_EQ (chain.lowPassFilter.state->coefficients[i], at1k[i]) << i;
    // The volume changed in the same pump, so slider changes were being delivered while the filter
    // kept its coefficients.
    EXPECT_FLOAT_EQ (chain.volume.getGainLinear(), 0.0f);
}

TEST_F (PanelLayout, SnapshotShowsTheDarkenedBackgroundAndButtonColours)
{
    // At scale 1.0 a pixel in the image has the same coordinates as in the panel. The image stops
    // at 500 although the panel is 640 high.
    const auto image = panel->createComponentSnapshot ({ 0, 0, 900, 500 }, true, 1.0f);

    // Both points lie outside the bounds of the children: the first is left of and above the
    // waveform, the second below the lowest label.
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff232c30));
    EXPECT_EQ (image.getPixelAt (400, 470), juce::Colour (0xff232c30));

    // Button faces are drawn with the look-and-feel's shading: compare by hue.
    const auto play = image.getPixelAt (40, 220);
    EXPECT_NEAR (play.getHue(), juce::Colour (0xff90ee90).getHue(), 0.02f);
    EXPECT_GT (play.getGreen(), 200);
    const auto load = image.getPixelAt (240, 220);
    // The shading may move the grey by 12 steps from 85, but red and blue must stay equal so that
    // it gets no tint.
    EXPECT_NEAR (load.getRed(), 0x55, 12);
    EXPECT_EQ (load.getRed(), load.getBlue());
}

TEST_F (PanelLayout, DisplaysBecomeChildrenAtTheFirstPaintAndAreReplacedByALoad)
{
    // The hub is passed in on each call, so that the pointers are fetched again after a load and
    // none is kept across it. The order of the list is also the stacking order checked below.
    auto displaysOf = [] (DSPAudioBlocks& d)
    {
        return std::vector<juce::Component*> { &d.spectrum, &d.peakMeterLeft, &d.peakMeterRight,
                                               &d.rmsMeterLeft, &d.rmsMeterRight, &d.correlationMeter };
    };

    for (auto* display : displaysOf (*panel->dspBlocks))
        EXPECT_EQ (display->getParentComponent(), nullptr);

    panel->createComponentSnapshot (panel->getLocalBounds());

    const int numChildren = panel->getNumChildComponents();
    // JUCE paints children from index 0 up, so the last six places are the topmost. The spectrum
    // is expected at numChildren - 6 and the correlation meter at numChildren - 1.
    int index = numChildren - 6;
    for (auto* display : displaysOf (*panel->dspBlocks))
    {
        EXPECT_EQ (display->getParentComponent(), panel.get());
        EXPECT_EQ (panel->getIndexOfChildComponent (display), index++); // on top, in order
    }

    TempFolder folder;
    const auto wav = writeWav (folder.file ("tone.wav"), makeSine (2, 4410, 440.0, 44100.0, 0.5f), 44100.0);
    ASSERT_TRUE (panel->loadAudioURL (juce::URL (wav)));
    // Loading takes the old displays away but does not paint, so the panel is six children short
    // until the next snapshot.
    EXPECT_EQ (panel->getNumChildComponents(), numChildren - 6);

    for (auto* display : displaysOf (*panel->dspBlocks))
        EXPECT_EQ (display->getParentComponent(), nullptr);

    panel->createComponentSnapshot (panel->getLocalBounds());
    EXPECT_EQ (panel->getNumChildComponents(), numChildren);
    EXPECT_EQ (panel->dspBlocks->rmsMeterRight.getBounds(), r (855, 15, 19, 390));
}

TEST_F (PanelLayout, PaintDrawsTheSpectrumBarsOnceTheDisplaysShow)
{
    const OnScreen onScreen (*panel);
    panel->createComponentSnapshot (panel->getLocalBounds()); // first paint adopts the displays
    ASSERT_TRUE (panel->dspBlocks->spectrum.isShowing());

    auto& spectrum = panel->dspBlocks->spectrum;
    // With no device running, nothing else feeds the spectrum. Together with the empty fifo this
    // means that the levels come from the sine below alone.
    ASSERT_EQ (panel->deviceManager.getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (spectrum.fifoFill, 0);
    spectrum.fillBinIndex (44100.0);
    // A full-scale sine on bin 256 (11025 Hz), which point 141 reads: -6 dB, level 94.
    // That bar spans x 604.004..605.02, so it covers pixel column 604 almost fully.
    auto sine = makeSine (2, 2048, 256.0 * 44100.0 / 1024.0, 44100.0, 1.0f, 0.3);
    spectrum.getNextAudioBlock (juce::AudioSourceChannelInfo (sine));
    // Called directly, so that the levels are worked out now and do not wait for the timer to
    // fire.
    spectrum.timerCallback();
    ASSERT_EQ (spectrum.spectrumLevels[141], 94);

    const auto image = panel->createComponentSnapshot ({ 0, 0, 900, 500 }, true, 1.0f);
    // 94 -> 159.8 px: the bar's top is at y = 260.2, where the gradient is red-orange.
    const auto barTop = image.getPixelAt (604, 262);
    EXPECT_GT (barTop.getRed(), 235);
    EXPECT_LT (barTop.getGreen(), 100);
    EXPECT_EQ (image.getPixelAt (604, 258), juce::Colour (0xff000000));
    // 102 px is 0.6 of the 170 px height, so this reads row 318.
    const auto barMiddle = image.getPixelAt (604, 420 - 102); // proportion 0.6: yellow
    EXPECT_GT (barMiddle.getRed(), 230);
    EXPECT_GT (barMiddle.getGreen(), 230);
    const auto barBase = image.getPixelAt (604, 419);
    EXPECT_GT (barBase.getGreen(), 120);
    EXPECT_LT (barBase.getRed(), 20);
    EXPECT_EQ (image.getPixelAt (700, 300), juce::Colour (0xff000000)); // quiet points draw nothing
}

TEST_F (PanelLayout, LabelsOverTheDisplaysPaintTheSamePixelsFromTheirCache)
{
    const OnScreen onScreen (*panel);
    panel->createComponentSnapshot (panel->getLocalBounds()); // adopts the displays

    auto& hub = *panel->dspBlocks;
    std::vector<juce::Label*> cached;
    // The labels are collected before the first snapshot, because switching the buffering off
    // drops the cached image that they are recognised by.
    for (auto* child : panel->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getCachedComponentImage() != nullptr)
            cached.push_back (label);
    // The fixed count makes the test fail when a label loses its cache; otherwise the comparison
    // would just cover fewer labels.
    ASSERT_EQ (cached.size(), 30u);

    // Switching the buffering off discards the old cache, so each later switch to on starts from
    // an empty one and the labels are drawn into it anew.
    auto snapshot = [&] (bool fromCache)
    {
        for (auto* label : cached)
            label->setBufferedToImage (fromCache);
        return panel->createComponentSnapshot ({ 0, 0, 900, 500 }, true, 1.0f);
    };

    // Bars, meters and correlation in many states pass under the labels' text.
    juce::Random random (11);
    for (int state = 0; state < 12; ++state)
    {
        // The values are written straight into the displays. The message loop does not run between
        // the two snapshots, so no timer can change them and both show the same state.
        for (auto& level : hub.spectrum.spectrumLevels)
            level = random.nextInt (101);
        // nextFloat() is below 1, so the levels run from -80 dB to just under +4 dB.
        for (auto* meter : { &hub.peakMeterLeft, &hub.peakMeterRight, &hub.rmsMeterLeft, &hub.rmsMeterRight })
            meter->levelDb = -80.0f + 84.0f * random.nextFloat();
        hub.correlationMeter.correlation = random.nextFloat() * 2.0f - 1.0f;

        const auto drawn = snapshot (false);
        const auto cachedImage = snapshot (true);
        // Differences are counted and reported once per state, which avoids up to 450000 separate
        // failures. The pixels must match exactly, without a tolerance.
        int differing = 0;
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 900; ++x)
                differing += drawn.getPixelAt (x, y) != cachedImage.getPixelAt (x, y);
        EXPECT_EQ (differing, 0) << "state " << state;
    }
}
} // namespace
