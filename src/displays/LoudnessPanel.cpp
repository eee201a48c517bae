/*
 * Draws a meter's loudness figures, maxima and recent history in a small draggable panel. While it
 * is visible, a timer calls refresh, which has the meter measure, copies its reading and repaints
 * when the text or the history count has changed. paint then works from those stored lines and
 * that reading, but takes the history curve straight from the meter, so the pointer given to
 * setMeter must stay valid until it is replaced.
 */
#include "LoudnessPanel.h"

#include "timing/PresentationQueue.h"

namespace
{
constexpr int margin = 10;
constexpr int titleHeight = 20;
constexpr int lineHeight = 26;
constexpr int buttonHeight = 24;
constexpr int maximaLineHeight = 20;
constexpr float maximaFontHeight = 15.0f;
// Row labels, in the order of the lines from LoudnessMeter::describe: paint cuts each label's
// length off the front of its line and picks the coloured rows by index, so reordering or renaming
// here shifts both.
const char* const names[] = { "Momentary", "Short-term", "Integrated", "Range", "True peak" };
const char* const maximaNames[] = { "Max momentary", "Max short-term", "Overs" };

// The panel's own colours: Play's green, the spectrum's yellow and red.
const juce::Colour onTargetColour { 0xff90ee90 }, offTargetColour { 0xffffff00 }, overColour { 0xffff4040 };
} // namespace

LoudnessPanel::LoudnessPanel()
{
    setOpaque (true);
    setSize (defaultWidth, defaultHeight);
    // Dragged anywhere, it stays whole inside the panel.
    keepInside.setMinimumOnscreenAmounts (0xffffff, 0xffffff, 0xffffff, 0xffffff);

    // The keys stay with the panel: Space still plays, L still closes.
    for (auto* button : { &resetButton, &closeButton })
    {
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (*button);
    }

    resetButton.onClick = [this]
    {
        if (meter != nullptr)
            meter->reset();
        refresh();
    };
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
}

LoudnessPanel::~LoudnessPanel() = default;

// Only the pointer is kept, not ownership: pass the new meter or nullptr before the old one is
// destroyed, as the next tick or paint would read it.
void LoudnessPanel::setMeter (LoudnessMeter* newMeter)
{
    meter = newMeter;
    refresh();
}

void LoudnessPanel::refresh()
{
    if (meter != nullptr)
    {
        meter->update (momentShownAtThisTickMs());
        reading = meter->getReading();
    }
    else
    {
        reading = {};
    }

    const auto now = LoudnessMeter::describe (reading, target);
    const auto maxima = LoudnessMeter::describeMaxima (reading);
    const auto history = meter != nullptr ? meter->getHistoryPushed() : 0;
    // The history count is compared too, because the graph can move on while the text stays the
    // same. It starts at -1, so the first refresh repaints even with no meter, where the count is
    // 0.
    if (now != lines || maxima != maximaLines || history != historyShown)
    {
        lines = now;
        maximaLines = maxima;
        historyShown = history;
        repaint();
    }
}

void LoudnessPanel::setTarget (std::optional<double> targetLufs)
{
    target = targetLufs;
    // The title and the graph's dashed line also depend on the target, yet refresh compares only
    // the text and the count.
    lines.clear(); // drawn again whatever the figures
    refresh();
}

void LoudnessPanel::visibilityChanged()
{
    // Nothing runs while it is closed.
    if (isVisible())
    {
        // Read before the timer starts, so the first paint has current figures instead of those
        // from when it was last closed.
        refresh();
        startTimer (refreshMs);
    }
    else
    {
        stopTimer();
    }
}

void LoudnessPanel::resized()
{
    auto buttons = getLocalBounds().reduced (margin).removeFromBottom (buttonHeight);
    resetButton.setBounds (buttons.removeFromLeft (80));
    closeButton.setBounds (buttons.removeFromRight (80));
}

void LoudnessPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff202428));
    g.setColour (juce::Colour (0xff606468));
    g.drawRect (getLocalBounds());

    auto area = getLocalBounds().reduced (margin, margin / 2);
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.setFont (juce::Font (juce::FontOptions (13.0f)));
    auto title = juce::String ("Loudness (what is heard)");
    if (target)
        title << ", target " << juce::String (*target, 0) << " LUFS";
    g.drawText (title, area.removeFromTop (titleHeight), juce::Justification::centredLeft);

    auto maximaColumn = area.removeFromRight (getWidth() / 2 - margin);
    g.setFont (juce::Font (juce::FontOptions (figureHeight)));
    const auto standing = LoudnessMeter::standingOf (reading, target);

    // The readout's lines, each split into its name and its figure.
    for (int i = 0; i < lines.size() && i < (int) std::size (names); ++i)
    {
        auto colour = juce::Colours::white;
        if (i == 2 && standing.hasTarget)
            colour = standing.onTarget ? onTargetColour : offTargetColour;
        if (i == 4 && standing.overCeiling)
            colour = overColour;

        g.setColour (colour);
        auto row = area.removeFromTop (lineHeight);
        const juce::String name (names[i]);
        g.drawText (name, row.removeFromLeft (120), juce::Justification::centredLeft);
        // With a target's difference the integrated figure is narrowed to fit, not cut.
        g.drawFittedText (lines[i].substring (name.length()).trim(), row, juce::Justification::centredRight, 1, 0.7f);
    }

    // The maxima, and the overs: red once latched, until Reset.
    maximaColumn.removeFromLeft (margin);
    g.setFont (juce::Font (juce::FontOptions (maximaFontHeight)));
    for (int i = 0; i < maximaLines.size() && i < (int) std::size (maximaNames); ++i)
    {
        g.setColour (i == 2 && standing.over ? overColour : juce::Colours::white.withAlpha (0.85f));
        auto row = maximaColumn.removeFromTop (maximaLineHeight);
        const juce::String name (maximaNames[i]);
        g.drawText (name, row.removeFromLeft (140), juce::Justification::centredLeft);
        g.drawText (maximaLines[i].substring (name.length()).trim(), row, juce::Justification::centredRight);
    }

    paintHistory (g, historyArea());
}

// Repeats the cuts paint makes for the right-hand column, so the two must change together. At 600
// by 190 the column is x 310 to 590; three maxima rows and a gap of 5 take y 25 to 90, and
// trimming 29 from the bottom at 185 ends the graph at 156, where the buttons start.
juce::Rectangle<int> LoudnessPanel::historyArea() const
{
    auto area = getLocalBounds().reduced (margin, margin / 2);
    area.removeFromTop (titleHeight);
    auto column = area.removeFromRight (getWidth() / 2 - margin).withTrimmedLeft (margin);
    column.removeFromTop ((int) std::size (maximaNames) * maximaLineHeight + margin / 2);
    // Above the buttons' row.
    return column.withTrimmedBottom (buttonHeight + margin / 2);
}

void LoudnessPanel::paintHistory (juce::Graphics& g, juce::Rectangle<int> area) const
{
    g.setColour (juce::Colour (0xff101214));
    g.fillRect (area);

    const auto graph = area.toFloat();
    const auto yOf = [graph] (double lufs)
    {
        // Limited to the graph's range, so a figure below the floor lies on the bottom edge and
        // one above 0 on the top. With the floor at -60, -15 LUFS gives 45 / 60, three quarters of
        // the way up.
        const double clamped = juce::jlimit (graphFloorLufs, 0.0, lufs);
        return graph.getBottom() - (float) ((clamped - graphFloorLufs) / -graphFloorLufs) * graph.getHeight();
    };

    // A line every 10 LU, labelled on the left.
    g.setFont (juce::Font (juce::FontOptions (10.0f)));
    for (double lufs = -10.0; lufs > graphFloorLufs; lufs -= 10.0)
    {
        g.setColour (juce::Colour (0xff303438));
        g.drawHorizontalLine ((int) yOf (lufs), graph.getX(), graph.getRight());
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.drawText (juce::String ((int) lufs), area.getX() + 2, (int) yOf (lufs) - 6, 24, 12, juce::Justification::centredLeft);
    }

    if (target)
    {
        g.setColour (offTargetColour.withAlpha (0.8f));
        const float y = yOf (*target);
        const float dashes[] { 4.0f, 3.0f };
        g.drawDashedLine ({ graph.getX(), y, graph.getRight(), y }, dashes, 2);
    }

    if (meter == nullptr)
        return;

    // The newest point at the right edge, two minutes across; silence on the floor.
    const auto& history = meter->getHistory();
    const double step = graph.getWidth() / (LoudnessMeter::historySeconds / LoudnessMeter::historyStepSeconds);
    const auto drawLine = [&] (bool shortTerm, juce::Colour colour, float thickness)
    {
        juce::Path path;
        const auto count = history.size();
        for (size_t i = 0; i < count; ++i)
        {
            const auto& point = history[i];
            // Counted back from the newest point: three points sit 2, 1 and 0 steps left of the
            // right edge, so a short history leaves the left of the graph empty.
            const float x = graph.getRight() - (float) ((double) (count - 1 - i) * step);
            const float y = yOf (shortTerm ? point.shortTerm : point.momentary);
            if (i == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };

    // Points older than the graph's width, or the stroke's own thickness, could spill past the
    // frame; the clip cuts them off and is undone when this goes out of scope.
    const juce::Graphics::ScopedSaveState inside (g);
    g.reduceClipRegion (area);
    drawLine (false, juce::Colours::white.withAlpha (0.45f), 1.0f);
    drawLine (true, onTargetColour, 1.5f);
}

void LoudnessPanel::mouseDown (const juce::MouseEvent& event)
{
    // Records where the panel was grabbed; dragComponent in mouseDrag measures from it.
    dragger.startDraggingComponent (this, event);
}

void LoudnessPanel::mouseDrag (const juce::MouseEvent& event)
{
    dragger.dragComponent (this, event, &keepInside);
}
