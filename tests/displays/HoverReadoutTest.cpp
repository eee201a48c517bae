/*
 * Checks the hover readout in three parts: how it words times and frequencies, where it places
 * itself, and how it behaves on screen as the pointer moves. The first parts call static functions
 * with tables of inputs and expected results. The last builds a real window with one watched
 * display, feeds mouse events straight to the readout as a listener, and runs the message loop so
 * that its refreshes can happen. Those tests depend on what has or hasn't been pumped between an
 * event and a check.
 */
#include "support/MessageLoop.h"

#include "displays/HoverReadout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumetra::test;

namespace
{
TEST (ReadoutText, TimesAreRoundedToTheTenthAndGainHoursFromAnHourOn)
{
    struct Case
    {
        double seconds;
        const char* text;
    };

    // Rounding has to come before the split into minutes and hours: 59.95 becomes 60.0 and reads
    // 1:00.0, where splitting first would give 0:60.0. Likewise 3599.95 gains its hour. Negative
    // and NaN times read as zero.
    for (auto c : { Case { 0.0, "0:00.0" }, Case { 0.04, "0:00.0" }, Case { 59.94, "0:59.9" }, Case { 59.95, "1:00.0" },
                    Case { 61.25, "1:01.3" }, Case { 600.0, "10:00.0" }, Case { 3599.94, "59:59.9" },
                    Case { 3599.95, "1:00:00.0" }, Case { 3723.4, "1:02:03.4" }, Case { 36000.0, "10:00:00.0" },
                    Case { -1.0, "0:00.0" }, Case { std::numeric_limits<double>::quiet_NaN(), "0:00.0" } })
        EXPECT_EQ (HoverReadout::formatTime (c.seconds), c.text) << c.seconds;
}

TEST (ReadoutText, FrequenciesInHzBelowAKilohertzAndInKilohertzFromThere)
{
    struct Case
    {
        double hz;
        const char* text;
    };

    // The unit is chosen on the rounded value: 999.6 would round to 1000 Hz, so it reads 1.00 kHz,
    // while 999.4 stays in Hz.
    for (auto c : { Case { 0.0, "0 Hz" }, Case { 937.5, "938 Hz" }, Case { 999.4, "999 Hz" }, Case { 999.6, "1.00 kHz" },
                    Case { 1015.625, "1.02 kHz" }, Case { 20000.0, "20.00 kHz" } })
        EXPECT_EQ (HoverReadout::formatFrequency (c.hz), c.text) << c.hz;
}

TEST (ReadoutPlacement, BesideWhatIsReadNeverOverItAndWithinTheScreen)
{
    const juce::Rectangle<int> screen (0, 0, 1280, 800);
    // Width and height of the readout, held as a point.
    const juce::Point<int> size (120, 36);

    struct Case
    {
        const char* name;
        juce::Rectangle<int> keepClear;
        juce::Point<int> pointer;
        juce::Rectangle<int> expected;
    };

    // The readout sits 12 px from the area kept clear and is centred on the pointer's height:
    // right edge 501 + 12 = 513, and 150 - 36 / 2 = 132. By the right edge it flips to the left,
    // 1250 - 12 - 120 = 1118. Vertically it is clamped, so -16 becomes 0 and 781 becomes 764. With
    // room on neither side, staying on the screen wins over keeping clear, and x is clamped to
    // 1280 - 120 = 1160.
    for (const auto& c : {
             Case { "room on the right", { 500, 100, 1, 170 }, { 500, 150 }, { 513, 132, 120, 36 } },
             Case { "a meter by the screen's right edge", { 1250, 15, 19, 390 }, { 1255, 200 }, { 1118, 182, 120, 36 } },
             Case { "at the screen's top", { 500, 0, 1, 170 }, { 500, 2 }, { 513, 0, 120, 36 } },
             Case { "at the screen's bottom", { 500, 700, 1, 100 }, { 500, 799 }, { 513, 764, 120, 36 } },
             Case { "room on neither side", { 10, 0, 1260, 800 }, { 600, 400 }, { 1160, 382, 120, 36 } },
         })
    {
        const auto placed = HoverReadout::placeBeside (c.keepClear, c.pointer, size, screen);
        EXPECT_EQ (placed, c.expected) << c.name;
        EXPECT_TRUE (screen.contains (placed)) << c.name;
    }

    // Other displays: the readout takes the side that covers none of them, and where
    // both would, the side it would have taken without them.
    const juce::Rectangle<int> spectrumPlace (425, 250, 325, 170), meters (780, 15, 95, 390);
    struct Avoiding
    {
        const char* name;
        juce::Rectangle<int> keepClear;
        juce::Point<int> pointer;
        juce::RectangleList<int> avoid;
        juce::Rectangle<int> expected;
    };

    // In the first case the right side would span 759 to 879 and cover the meters from 780, so it
    // goes left to 745 - 132 = 613. In the second neither side covers the spectrum, as the readout
    // ends at y 218 and the spectrum starts at 250, so the usual right side stands. When both
    // sides are covered, the right is kept as well.
    for (const auto& c : {
             Avoiding { "the spectrum's right edge, by the meters", { 745, 250, 2, 170 }, { 745, 300 }, meters, { 613, 282, 120, 36 } },
             Avoiding { "the meters' block, room right of it", { 750, 15, 125, 390 }, { 810, 200 }, spectrumPlace, { 887, 182, 120, 36 } },
             Avoiding { "the correlation bar, the meters right of it", { 425, 210, 325, 19 }, { 500, 220 }, meters, { 293, 202, 120, 36 } },
             Avoiding { "covered either way", { 500, 100, 1, 170 }, { 500, 150 }, juce::RectangleList<int> ({ 0, 0, 1280, 800 }), { 513, 132, 120, 36 } },
         })
    {
        EXPECT_EQ (HoverReadout::placeBeside (c.keepClear, c.pointer, size, screen, c.avoid), c.expected) << c.name;
    }
}

/** A display with a readout of its own pointer position. */
struct ReadDisplay : public juce::Component
{
    ReadDisplay()
    {
        setBounds (100, 100, 300, 100);
        // Opaque obliges paint to fill the whole bounds, which it does.
        setOpaque (true);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

// Builds an event at a position local to the component, with no buttons, clicks or drag.
juce::MouseEvent moveAt (juce::Component& component, int x, int y)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float> ((float) x, (float) y),
                             juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component,
                             &component, now, juce::Point<float> ((float) x, (float) y), now, 0, false);
}

/** Delivers a move as the framework does: to the display, then to its mouse listeners. */
void hover (juce::Component& display, juce::MouseListener& listener, int x, int y, bool entering)
{
    // The listener is called directly, so the real mouse need not move.
    const auto event = moveAt (display, x, y);
    if (entering)
        listener.mouseEnter (event);
    else
        listener.mouseMove (event);
}

class Readout : public ::testing::Test
{
protected:
    Readout()
    {
        window.setBounds (50, 50, 500, 300);
        window.addAndMakeVisible (display);
        // A desktop window gives the display real screen coordinates, which the placement checks
        // compare.
        window.addToDesktop (0);
        window.setVisible (true);
        readout.watch (
            display, [this] (juce::Point<int> p, bool)
            {
                // Counts every request, even one answered with no text. The x in the text shows
                // which pointer position a reading was made for.
                ++asked;
                return text.isEmpty() ? juce::String() : text + " " + juce::String (p.x); },
            [this] (juce::Point<int> p)
            { return HoverReadout::pointerColumn (display, p); });
    }

    // Members are destroyed in reverse order, so the readout goes before the display it watches,
    // and the display before its parent window.
    juce::Component window;
    ReadDisplay display;
    HoverReadout readout;
    juce::String text { "at" };
    int asked = 0;
};

TEST_F (Readout, ShowsBesideThePointerFollowsItAndGoesWhenThePointerLeaves)
{
    // The base reference allows the handlers to be called whatever access HoverReadout gives its
    // overrides.
    juce::MouseListener& listener = readout;
    hover (display, listener, 40, 50, true);

    ASSERT_EQ (readout.getDisplay(), &display);
    EXPECT_TRUE (readout.isOnDesktop());
    // Nothing has been pumped yet: entering shows the reading at once, unlike a later move.
    EXPECT_EQ (readout.getName(), "at 40");
    EXPECT_EQ (readout.getParentComponent(), nullptr); // the panel's children stay as they are
    const auto column = display.localAreaToGlobal (HoverReadout::pointerColumn (display, { 40, 50 }));
    EXPECT_FALSE (readout.getScreenBounds().intersects (column));
    EXPECT_EQ (readout.getX(), column.getRight() + 12);

    // Moves are taken up at the next refresh, not one by one.
    hover (display, listener, 200, 50, false);
    EXPECT_EQ (readout.getName(), "at 40");
    ASSERT_TRUE (pumpUntil ([this]
                            { return readout.getName() == "at 200"; },
                            1000));

    // While the pointer rests the reading is asked for again at the displays' rate.
    const int before = asked;
    pump (10 * HoverReadout::refreshMs);
    // Ten intervals should bring about ten requests; asking for five leaves room for late timers.
    EXPECT_GE (asked - before, 5);

    listener.mouseExit (moveAt (display, 400, 50));
    EXPECT_EQ (readout.getDisplay(), nullptr);
    EXPECT_FALSE (readout.isVisible());

    // Nothing more is asked while the pointer is elsewhere.
    const int afterExit = asked;
    pump (5 * HoverReadout::refreshMs);
    EXPECT_EQ (asked, afterExit);
}

TEST_F (Readout, NoTextShowsNothingAndAnUnwatchedOrDeletedDisplayIsIgnored)
{
    juce::MouseListener& listener = readout;

    text = {};
    hover (display, listener, 40, 50, true);
    EXPECT_FALSE (readout.isVisible());
    text = "at";
    // No further mouse event is sent, so the refresh alone has to find the new text.
    ASSERT_TRUE (pumpUntil ([this]
                            { return readout.isVisible(); },
                            1000)); // it appears once there is one

    juce::Component other;
    hover (other, listener, 5, 5, false); // not watched
    // The display stays the current one even though an event came from elsewhere.
    EXPECT_EQ (readout.getDisplay(), &display);

    {
        auto gone = std::make_unique<ReadDisplay>();
        window.addAndMakeVisible (*gone);
        readout.watch (
            *gone, [] (juce::Point<int>, bool)
            { return juce::String ("gone"); },
            [&g = *gone] (juce::Point<int>)
            { return g.getLocalBounds(); });
        hover (*gone, listener, 5, 5, true);
        ASSERT_TRUE (pumpUntil ([this]
                                { return readout.getName() == "gone"; },
                                1000));
    }
    // The display was deleted under the pointer without a mouseExit, so the readout has to notice
    // by itself and hide.
    ASSERT_TRUE (pumpUntil ([this]
                            { return ! readout.isVisible(); },
                            1000));
    EXPECT_EQ (readout.getDisplay(), nullptr);
}
} // namespace
