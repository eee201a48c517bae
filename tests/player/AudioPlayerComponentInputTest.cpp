// The keyboard and file drops: Space is the Play/Stop button, the arrows move the
// play position by five seconds within the file, and a dropped audio file loads as
// a chosen one does, with the same alert when it cannot be read.
#include "support/AlsaTestDevice.h"
#include "support/PanelDriver.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
// Each test gets a fresh fixture, built before the test body runs and destroyed after it. The
// device therefore exists before a test creates its PanelDriver and outlives it, and files from
// one test are not seen by the next.
class PanelInput : public ::testing::Test
{
protected:
    // The length becomes a whole number of frames at 44100 Hz, so 12.0 seconds gives 529200. The
    // name is fixed: a test needing a second file has to write it under another name.
    juce::File makeSong (double seconds)
    {
        return writeWav (folder.file ("song.wav"), makeSine (2, (int) (44100 * seconds), 440.0, 44100.0, 0.2f), 44100.0);
    }

    // A device, so that a loaded file has a position to move (unpaced: stopped, it stays put).
    AlsaTestDevice device { AlsaTestDevice::Kind::fileSink };
    TempFolder folder;
};

TEST_F (PanelInput, SpacePlaysAndStopsAsTheButtonDoes)
{
    PanelDriver user;
    ASSERT_TRUE (user.load (makeSong (3.0)));

    EXPECT_TRUE (user.panel->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (user.panel->isPlaying);
    EXPECT_TRUE (showsStopFace (*user.panel));

    EXPECT_TRUE (user.panel->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (user.panel->isPlaying);
    EXPECT_TRUE (showsPlayFace (*user.panel));

    EXPECT_FALSE (user.panel->keyPressed (juce::KeyPress ('x'))); // other keys are left to others
}

TEST_F (PanelInput, ArrowsMoveThePositionFiveSecondsWithinTheFile)
{
    PanelDriver user;
    ASSERT_TRUE (user.load (makeSong (12.0)));
    const auto right = juce::KeyPress (juce::KeyPress::rightKey), left = juce::KeyPress (juce::KeyPress::leftKey);

    // The steps build on each other, so their order matters. The third press would reach 15 and is
    // held at the 12 second end; the last would go from 2 to -3 and is held at 0.
    const std::pair<juce::KeyPress, double> steps[] = { { right, 5.0 }, { right, 10.0 }, { right, 12.0 }, { left, 7.0 }, { left, 2.0 }, { left, 0.0 } };
    for (const auto& [key, expected] : steps)
    {
        EXPECT_TRUE (user.panel->keyPressed (key));
        // A millisecond is about 44 samples at 44100 Hz, enough for rounding but far below one
        // step.
        EXPECT_NEAR (user.position(), expected, 1e-3);
    }
}

// Both keys still count as handled with nothing loaded; only the panel's state must stay as it
// was.
TEST_F (PanelInput, KeysWithoutAFileChangeNothing)
{
    PanelDriver user;
    EXPECT_TRUE (user.panel->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (user.panel->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (user.panel->isPlaying);
    EXPECT_EQ (user.panel->readerSource, nullptr);
}

TEST (PanelDrop, OnlyAudioFilesTheChooserOffersAreWanted)
{
    // Case is ignored in the extension, one wanted file is enough to accept a mixed drag, and an
    // empty drag is refused.
    const std::pair<juce::StringArray, bool> drags[] = {
        { { "/music/a.wav" }, true },
        { { "/music/A.FLAC" }, true },
        { { "/music/a.mp3" }, true },
        { { "/music/a.aiff" }, true },
        { { "/music/a.aif" }, false }, // the chooser offers .aiff only
        { { "/music/notes.txt" }, false },
        { { "/music/a.ogg" }, false },
        { { "/music/notes.txt", "/music/b.flac" }, true },
        { {}, false },
    };

    AlsaTestDevice device { AlsaTestDevice::Kind::none };
    PanelDriver user;
    for (const auto& [files, wanted] : drags)
        EXPECT_EQ (user.panel->isInterestedInFileDrag (files), wanted) << files.joinIntoString (", ");
}

TEST_F (PanelInput, ADropLoadsItsFirstAudioFileAsChoosingItWould)
{
    const auto song = makeSong (2.0);
    // Half as long as the song, 44100 frames against 88200, so the length check below tells which
    // of the two was loaded.
    const auto other = writeWav (folder.file ("other.wav"), makeSine (1, 44100, 220.0, 44100.0, 0.2f), 44100.0);
    folder.file ("notes.txt").replaceWithText ("not audio\n");

    PanelDriver user;
    // The text file comes first to show that it is skipped rather than tried and reported.
    user.panel->filesDropped ({ folder.file ("notes.txt").getFullPathName(), song.getFullPathName(), other.getFullPathName() }, 10, 10);
    user.finishLoading();

    ASSERT_NE (user.panel->reader, nullptr);
    EXPECT_EQ (user.panel->reader->lengthInSamples, 2 * 44100);
    EXPECT_EQ (user.panel->thumbnailComponent.currentURL, juce::URL (song));
    EXPECT_EQ (findAlert(), nullptr);
}

TEST_F (PanelInput, ABrokenDroppedFileGivesTheAlert)
{
    const auto broken = folder.file ("broken.wav");
    // The .wav name gets the file past the extension check, so the failure has to come from its
    // contents.
    broken.replaceWithText ("not audio at all\n");

    PanelDriver user;
    user.panel->filesDropped ({ broken.getFullPathName() }, 10, 10);
    user.finishLoading();

    EXPECT_EQ (user.panel->readerSource, nullptr);
    auto* alert = findAlert();
    // Stops here when there is no alert, since the next line dereferences it.
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Error loading file");
}
TEST (PanelFocus, TabGoesThroughTheControlsInTheOrderOfTheLayout)
{
    AlsaTestDevice device { AlsaTestDevice::Kind::none };
    PanelDriver user;
    auto& panel = *user.panel;

    const auto order = panel.createKeyboardFocusTraverser()->getAllComponents (&panel);
    const std::vector<juce::Component*> controls { &panel.playButton, &panel.loadButton, &panel.volumeSlider,
                                                   &panel.lowPassSlider, &panel.stereoWidthSlider };
    std::vector<juce::Component*> seen;
    // Keeps the traverser's order while dropping components not listed above. A control that
    // cannot be reached leaves the list short, which also fails the comparison.
    for (auto* c : order)
        if (std::find (controls.begin(), controls.end(), c) != controls.end())
            seen.push_back (c);

    EXPECT_EQ (seen, controls);
}
} // namespace
