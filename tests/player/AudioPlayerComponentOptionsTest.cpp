// The options a user asks for: the spectrum's menu (axis, peak hold, averaging), held
// for the run across loads with the frequency labels to match, and the loudness window
// opened and closed by the key L or a meter's menu, reopening where it was left.
#include "support/AlsaTestDevice.h"
#include "support/PanelDriver.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
using Options = SpectrumComponent::Options;

/** Runs the action of the menu item with this text; false when there is none. */
bool pick (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
    {
        auto& item = items.getItem();
        if (item.text == text && item.action)
        {
            item.action();
            return true;
        }
    }
    return false;
}

/** Whether the item with this text is ticked. */
bool ticked (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
        if (items.getItem().text == text)
            return items.getItem().isTicked;
    return false;
}

int visibleLabels (const AudioPlayerComponent& panel, bool logarithmic)
{
    int count = 0;
    if (logarithmic)
    {
        for (auto& label : panel.displayControls.logFrequencyLabels)
            count += label.getParentComponent() == &panel && label.isVisible() ? 1 : 0;
    }
    else
    {
        for (auto& label : panel.frequencyLabels)
            count += label.isVisible() ? 1 : 0;
    }
    return count;
}

class PanelOptions : public ::testing::Test
{
protected:
    juce::File makeSong()
    {
        return writeWav (folder.file ("song.wav"), makeSine (2, 44100, 440.0, 44100.0, 0.2f), 44100.0);
    }

    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    TempFolder folder;
};

TEST_F (PanelOptions, TheSpectrumMenuSetsEachOptionAndTheyHoldAcrossALoad)
{
    PanelDriver user;
    auto& panel = *user.panel;
    EXPECT_TRUE (ticked (panel.displayControls.makeSpectrumMenu(), "Linear, 0 to 20 kHz"));
    EXPECT_EQ (visibleLabels (panel, false), 6);
    EXPECT_EQ (visibleLabels (panel, true), 0);
    const auto& controls = panel.displayControls;
    EXPECT_EQ (panel.getIndexOfChildComponent (&controls.levelUnitLabel), -1);

    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Left"));
    EXPECT_FALSE (controls.levelUnitLabel.isVisible()); // still the defaults
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Logarithmic, 20 Hz to 20 kHz"));
    EXPECT_TRUE (controls.levelUnitLabel.isVisible() && controls.frequencyUnitLabel.isVisible());
    EXPECT_EQ (controls.levelUnitLabel.getText(), "dB");
    EXPECT_EQ (controls.frequencyUnitLabel.getText(), "Hz");
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Peak hold (falls 20 dB a second)"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Long (1.5 s)"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Side (L-R)/2"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "dBFS (a sine reads its level)"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "3 dB an octave (pink noise flat)"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "16,384 points"));
    const Options chosen { Options::Axis::logarithmic, true, Options::Averaging::longTerm, Options::Channel::side,
                           Options::Level::dbfs, 3.0f, 16384 };
    EXPECT_EQ (panel.displayControls.getSpectrumOptions(), chosen);
    EXPECT_EQ (panel.dspBlocks->spectrum.getOptions(), chosen);
    EXPECT_TRUE (ticked (panel.displayControls.makeSpectrumMenu(), "Logarithmic, 20 Hz to 20 kHz"));
    EXPECT_FALSE (ticked (panel.displayControls.makeSpectrumMenu(), "Linear, 0 to 20 kHz"));
    EXPECT_TRUE (ticked (panel.displayControls.makeSpectrumMenu(), "Long (1.5 s)"));
    EXPECT_EQ (visibleLabels (panel, false), 0);
    EXPECT_EQ (visibleLabels (panel, true), 10);
    EXPECT_EQ (controls.levelUnitLabel.getText(), "dBFS");
    // Beside the scales, over neither the spectrum nor its labels.
    for (auto& label : panel.spectrumDbLabels)
        EXPECT_FALSE (controls.levelUnitLabel.getBounds().intersects (label.getBounds()));
    EXPECT_FALSE (controls.levelUnitLabel.getBounds().intersects (panel.dspBlocks->spectrum.getBounds()));
    EXPECT_FALSE (controls.frequencyUnitLabel.getBounds().intersects (controls.logFrequencyLabels[0].getBounds()));

    // Each label is centred where its frequency lies on the axis.
    const auto& spectrum = panel.dspBlocks->spectrum;
    for (size_t i = 0; i < panel.displayControls.logFrequencyLabels.size(); ++i)
    {
        const double expected = spectrum.spectrumArea.getX() + spectrum.positionOf (panel.displayControls.logFrequencyMarks[i]) * spectrum.spectrumArea.getWidth();
        EXPECT_NEAR (panel.displayControls.logFrequencyLabels[i].getBounds().getCentreX(), expected, 1.0) << panel.displayControls.logFrequencyMarks[i];
    }

    // A load builds a new spectrum: it reads as chosen.
    ASSERT_TRUE (user.load (makeSong()));
    EXPECT_EQ (panel.dspBlocks->spectrum.getOptions(), chosen);

    // Peak hold toggles off; linear brings the linear labels back.
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Peak hold (falls 20 dB a second)"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Linear, 0 to 20 kHz"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Off"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Left"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "dB of a bin"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "None"));
    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "1,024 points"));
    EXPECT_TRUE (panel.dspBlocks->spectrum.getOptions().isDefault());
    EXPECT_EQ (visibleLabels (panel, false), 6);
    EXPECT_EQ (visibleLabels (panel, true), 0);
    EXPECT_FALSE (controls.levelUnitLabel.isVisible() || controls.frequencyUnitLabel.isVisible());
}

TEST_F (PanelOptions, TheKeyLOpensTheLoudnessWindowInFrontAndItReopensWhereItWasLeft)
{
    PanelDriver user;
    auto& panel = *user.panel;
    const auto l = juce::KeyPress ('l');
    EXPECT_FALSE (panel.displayControls.isLoudnessPanelOpen());
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.displayControls.loudnessPanel), -1);

    EXPECT_TRUE (panel.keyPressed (l));
    EXPECT_TRUE (panel.displayControls.isLoudnessPanelOpen());
    EXPECT_TRUE (ticked (panel.displayControls.makeMeterMenu(), "Loudness window"));
    panel.displayControls.loudnessPanel.setTopLeftPosition (120, 60);

    EXPECT_TRUE (panel.keyPressed (juce::KeyPress ('L', juce::ModifierKeys::shiftModifier, 'L')));
    EXPECT_FALSE (panel.displayControls.isLoudnessPanelOpen());
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress ('l', juce::ModifierKeys::ctrlModifier, 'l')));
    EXPECT_FALSE (panel.displayControls.isLoudnessPanelOpen());

    // From a meter's menu; after a load the displays join at the next paint, behind it,
    // and it reads the new hub's meter.
    ASSERT_TRUE (pick (panel.displayControls.makeMeterMenu(), "Loudness window"));
    EXPECT_EQ (panel.displayControls.loudnessPanel.getPosition(), juce::Point<int> (120, 60));
    ASSERT_TRUE (user.load (makeSong()));
    juce::Image image (juce::Image::RGB, 900, 640, true);
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
    }
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.displayControls.loudnessPanel), panel.getNumChildComponents() - 1);
    EXPECT_EQ (panel.displayControls.loudnessPanel.getLines()[0], "Momentary no signal yet");

    // A target from the meters' menu holds across a load, and only one is ticked.
    EXPECT_TRUE (ticked (panel.displayControls.makeMeterMenu(), "No target"));
    ASSERT_TRUE (pick (panel.displayControls.makeMeterMenu(), "-23 LUFS (EBU R 128)"));
    ASSERT_TRUE (user.load (makeSong()));
    EXPECT_EQ (panel.displayControls.getLoudnessTarget(), std::optional<double> (-23.0));
    EXPECT_TRUE (ticked (panel.displayControls.makeMeterMenu(), "-23 LUFS (EBU R 128)"));
    EXPECT_FALSE (ticked (panel.displayControls.makeMeterMenu(), "No target"));
    ASSERT_TRUE (pick (panel.displayControls.makeMeterMenu(), "No target"));
    EXPECT_EQ (panel.displayControls.getLoudnessTarget(), std::nullopt);

    // Its Close button closes it as L does.
    panel.displayControls.loudnessPanel.closeButton.triggerClick();
    pump (20);
    EXPECT_FALSE (panel.displayControls.isLoudnessPanelOpen());
}
} // namespace

TEST_F (PanelOptions, TheOverviewMenuChoosesTheSpectrogramWhichFollowsTheSpectrumsChannelAndAxis)
{
    PanelDriver user;
    auto& panel = *user.panel;
    auto& overview = panel.thumbnailComponent;
    EXPECT_TRUE (ticked (panel.displayControls.makeOverviewMenu(), "Waveform"));
    ASSERT_TRUE (user.load (makeSong()));
    EXPECT_FALSE (overview.spectrogram.isStarted()); // not computed until it is asked for

    ASSERT_TRUE (pick (panel.displayControls.makeOverviewMenu(), "Spectrogram"));
    EXPECT_TRUE (overview.showsSpectrogram());
    EXPECT_TRUE (ticked (panel.displayControls.makeOverviewMenu(), "Spectrogram"));
    EXPECT_TRUE (overview.spectrogram.isStarted());
    EXPECT_EQ (overview.spectrogram.getChannel(), FileSpectrogram::Channel::left);

    ASSERT_TRUE (pick (panel.displayControls.makeSpectrumMenu(), "Both (power mean)"));
    EXPECT_EQ (overview.spectrogram.getChannel(), FileSpectrogram::Channel::both);

    // Another file: its own spectrogram, at once, as the view stays.
    ASSERT_TRUE (user.load (makeSong()));
    EXPECT_TRUE (overview.showsSpectrogram() && overview.spectrogram.isStarted());
    ASSERT_TRUE (pick (panel.displayControls.makeOverviewMenu(), "Waveform"));
    EXPECT_FALSE (overview.showsSpectrogram());
}
