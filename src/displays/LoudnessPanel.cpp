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
    if (now != lines || maxima != maximaLines)
    {
        lines = now;
        maximaLines = maxima;
        repaint();
    }
}

void LoudnessPanel::setTarget (std::optional<double> targetLufs)
{
    target = targetLufs;
    lines.clear(); // drawn again whatever the figures
    refresh();
}

void LoudnessPanel::visibilityChanged()
{
    // Nothing runs while it is closed.
    if (isVisible())
    {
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
        g.drawText (lines[i].substring (name.length()).trim(), row, juce::Justification::centredRight);
    }

    // The maxima, and the overs: red once latched, until Reset.
    g.setFont (juce::Font (juce::FontOptions (maximaFontHeight)));
    for (int i = 0; i < maximaLines.size() && i < (int) std::size (maximaNames); ++i)
    {
        g.setColour (i == 2 && standing.over ? overColour : juce::Colours::white.withAlpha (0.85f));
        auto row = area.removeFromTop (maximaLineHeight);
        const juce::String name (maximaNames[i]);
        g.drawText (name, row.removeFromLeft (140), juce::Justification::centredLeft);
        g.drawText (maximaLines[i].substring (name.length()).trim(), row, juce::Justification::centredRight);
    }
}

void LoudnessPanel::mouseDown (const juce::MouseEvent& event)
{
    dragger.startDraggingComponent (this, event);
}

void LoudnessPanel::mouseDrag (const juce::MouseEvent& event)
{
    dragger.dragComponent (this, event, &keepInside);
}
