/*
 * Shows a small text window beside the pointer while it is over one of the displays registered
 * with watch(). Mouse events only record the display, the position and whether a button is down;
 * refresh() turns that state into text, size and place, at once for the first event and then on
 * each timer tick. Text therefore keeps up with a display that changes under a still pointer.
 * hide() ends the cycle by stopping the timer and forgetting the display, so the next event starts
 * afresh.
 */
#include "HoverReadout.h"

#include <cmath>

namespace
{
constexpr int gap = 12; // between the readout and what it reads
constexpr int padding = 6;
constexpr int lineHeight = 15;
constexpr float fontHeight = 12.0f; // the panel's labels

juce::Font readoutFont()
{
    return juce::Font (juce::FontOptions (fontHeight));
}
} // namespace

HoverReadout::HoverReadout()
{
    // Opaque obliges paint() to cover the whole area, which its fillAll does.
    setOpaque (true);
    setAlwaysOnTop (true);
    // The pointer's events pass through to what lies beneath, so the readout can't take them from
    // the display it reads.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

HoverReadout::~HoverReadout()
{
    // Displays may be deleted before the readout: their entries then give null and have no
    // listener left to remove.
    for (auto& w : watched)
        if (auto* display = w.display.getComponent())
            display->removeMouseListener (this);
}

void HoverReadout::watch (juce::Component& display, TextAt textAt, KeepClear keepClear)
{
    // Entries of deleted displays are dropped here, so the list doesn't grow as displays come and
    // go.
    JUCE_ASSERT_MESSAGE_THREAD
    watched.erase (std::remove_if (watched.begin(), watched.end(), [] (const Watched& w)
                                   { return w.display == nullptr; }),
                   watched.end());
    watched.push_back ({ &display, std::move (textAt), std::move (keepClear) });
    // With false, events of the display's child components are not delivered, so positions are in
    // the display's own coordinates.
    display.addMouseListener (this, false);
}

juce::Rectangle<int> HoverReadout::pointerColumn (const juce::Component& display, juce::Point<int> local)
{
    return { local.x, 0, 1, display.getHeight() };
}

juce::String HoverReadout::formatTime (double seconds)
{
    // Negative, NaN and absurd lengths read as what a clock can show.
    const double clamped = seconds >= 0.0 ? juce::jmin (seconds, 1.0e9) : 0.0;
    // Rounding to tenths comes before the split into units, so that it carries: 3599.96 s becomes
    // 36000 tenths and reads 1:00:00.0, not 59:60.0.
    const auto tenths = (juce::int64) std::llround (clamped * 10.0);
    const auto totalSeconds = tenths / 10;
    const int tenth = (int) (tenths % 10);
    const auto hours = totalSeconds / 3600;
    const int secondsOfMinute = (int) (totalSeconds % 60);

    if (hours > 0)
        return juce::String::formatted ("%lld:%02d:%02d.%d", (long long) hours, (int) ((totalSeconds / 60) % 60),
                                        secondsOfMinute, tenth);

    return juce::String::formatted ("%d:%02d.%d", (int) (totalSeconds / 60), secondsOfMinute, tenth);
}

juce::String HoverReadout::formatFrequency (double hz)
{
    // From 999.5 Hz rounding would give "1000 Hz"; 999.6 reads "1.00 kHz" instead.
    if (hz < 999.5)
        return juce::String (juce::roundToInt (hz)) + " Hz";

    return juce::String (hz / 1000.0, 2) + " kHz";
}

juce::Rectangle<int> HoverReadout::placeBeside (juce::Rectangle<int> keepClear, juce::Point<int> pointer,
                                                juce::Point<int> size, juce::Rectangle<int> area,
                                                const juce::RectangleList<int>& avoid)
{
    // Centred on the pointer's height, then kept within the area. The inner jmax keeps the limits
    // in order when the readout is taller than the area, which pins it to the top.
    const int y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - size.y), pointer.y - size.y / 2);

    for (const int side : { keepClear.getRight() + gap, keepClear.getX() - gap - size.x })
    {
        const juce::Rectangle<int> placed { side, y, size.x, size.y };
        if (area.contains (placed) && ! avoid.intersects (placed))
            return placed;
    }

    // Neither side is free, so overlapping `avoid` is now accepted and only the area counts. With
    // keepClear from 1899 to 1900, a width of 80 and an area ending at 1920, the right side would
    // reach 1992, so x becomes 1899 - 12 - 80 = 1807. If the left doesn't fit either, the readout
    // is pushed against the area's right edge and may cover keepClear.
    int x = keepClear.getRight() + gap;

    if (x + size.x > area.getRight())
    {
        const int left = keepClear.getX() - gap - size.x;
        x = left >= area.getX() ? left : juce::jmax (area.getX(), area.getRight() - size.x);
    }

    return { x, y, size.x, size.y };
}

void HoverReadout::paint (juce::Graphics& g)
{
    // The panel's own colours: its background, its buttons' grey, its labels' white.
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.4f));
    g.setColour (juce::Colour (0xff555555));
    g.drawRect (getLocalBounds());
    g.setColour (juce::Colours::white);
    g.setFont (readoutFont());

    const auto lines = juce::StringArray::fromLines (text);
    for (int i = 0; i < lines.size(); ++i)
        g.drawText (lines[i], padding, padding / 2 + i * lineHeight, getWidth() - 2 * padding, lineHeight,
                    juce::Justification::centredLeft, false);
}

void HoverReadout::follow (const juce::MouseEvent& event)
{
    if (find (event.eventComponent) == nullptr)
        return;

    current = event.eventComponent;
    pointer = event.getPosition();
    dragging = event.mods.isAnyMouseButtonDown();

    // The first readout at once; after that it follows at the displays' rate.
    if (! isTimerRunning())
    {
        refresh();
        startTimer (refreshMs);
    }
}

void HoverReadout::mouseExit (const juce::MouseEvent& event)
{
    // Leaving a display that is no longer the current one must not hide the readout of the one
    // entered since.
    if (event.eventComponent == current.getComponent())
        hide();
}

void HoverReadout::timerCallback()
{
    refresh();
}

void HoverReadout::hide()
{
    stopTimer();
    current = nullptr;
    setVisible (false);
}

// Null for a null or unwatched display. The result points into `watched`, which watch() changes,
// so it is not for keeping.
const HoverReadout::Watched* HoverReadout::find (const juce::Component* display) const
{
    for (auto& w : watched)
        if (display != nullptr && w.display.getComponent() == display)
            return &w;

    return nullptr;
}

void HoverReadout::refresh()
{
    auto* display = current.getComponent();
    const auto* w = find (display);

    // find() gives null for a deleted display, so the test of `w` must come first: it guards the
    // call on `display`.
    if (w == nullptr || ! display->isShowing())
    {
        hide();
        return;
    }

    const auto newText = w->textAt (pointer, dragging);
    if (newText.isEmpty())
    {
        // Only the window goes: the timer and `current` stay, so the readout returns by itself
        // once there is text again.
        setVisible (false);
        return;
    }

    const auto lines = juce::StringArray::fromLines (newText);
    int width = 0;
    for (auto& line : lines)
        width = juce::jmax (width, (int) std::ceil (juce::GlyphArrangement::getStringWidth (readoutFont(), line)));

    const auto pointerOnScreen = display->localPointToGlobal (pointer);
    const auto keepClear = display->localAreaToGlobal (w->keepClear (pointer));
    const auto* screen = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (pointerOnScreen);
    const auto area = screen != nullptr ? screen->userArea.getSmallestIntegerContainer()
                                        : display->getTopLevelComponent()->getScreenBounds();
    // The other displays, where the readout would hide what they show.
    juce::RectangleList<int> others;
    // The current display is left out, since the readout may lie over it as long as it clears
    // keepClear.
    for (auto& other : watched)
        if (auto* c = other.display.getComponent(); c != nullptr && c != display && c->isShowing())
            others.addWithoutMerging (c->getScreenBounds());

    // Two lines need 2 x 15 + 6 = 36 pixels of height; paint() starts its text half the padding
    // down.
    const auto bounds = placeBeside (keepClear, pointerOnScreen,
                                     { width + 2 * padding, lines.size() * lineHeight + padding }, area, others);

    if (newText != text)
    {
        text = newText;
        // The window's title, on one line: what tools (and tests) can read.
        setName (juce::StringArray::fromLines (text).joinIntoString (", "));
        repaint();
    }

    setBounds (bounds);

    if (! isOnDesktop())
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses
                      | juce::ComponentPeer::windowIgnoresMouseClicks);

    setVisible (true);
}
