/*
 * Shows the loudness meter's figures in a small draggable panel with a reset and a close button.
 * refresh() brings the meter up to date, takes its lines of text and repaints only if they
 * changed; it runs when the panel opens, when the meter is replaced and after a reset.
 */
#include "LoudnessPanel.h"

#include "timing/PresentationQueue.h"

namespace
{
constexpr int margin = 10;
constexpr int titleHeight = 20;
constexpr int lineHeight = 26;
constexpr int buttonHeight = 24;
// Must match the names and order used by LoudnessMeter::describe(), since paint() cuts each name
// off its line by length.
const char* const names[] = { "Momentary", "Short-term", "Integrated", "Range", "True peak" };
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
        // The meter forgets its measurements; the refresh that follows shows this without waiting
        // for a tick.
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
    juce::StringArray now;

    if (meter != nullptr)
    {
        // Blocks due by this tick are measured first, so the figures do not lag behind the meter's
        // own slower timer.
        meter->update (momentShownAtThisTickMs());
        now = LoudnessMeter::describe (meter->getReading());
    }
    else
    {
        // An empty reading is minus infinity throughout, so without a meter each line says "no
        // signal yet".
        now = LoudnessMeter::describe ({});
    }

    if (now != lines)
    {
        lines = now;
        repaint();
    }
}

void LoudnessPanel::visibilityChanged()
{
    // Nothing runs while it is closed.
    if (isVisible())
    {
        // Figures may have changed while the panel was closed, so they are renewed before the
        // first tick.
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
    g.drawText ("Loudness (what is heard)", area.removeFromTop (titleHeight), juce::Justification::centredLeft);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (juce::FontOptions (figureHeight)));

    // The readout's lines, each split into its name and its figure.
    for (int i = 0; i < lines.size() && i < (int) std::size (names); ++i)
    {
        auto row = area.removeFromTop (lineHeight);
        const juce::String name (names[i]);
        g.drawText (name, row.removeFromLeft (120), juce::Justification::centredLeft);
        // "Momentary -23.0 LUFS" loses its first 9 characters, and trim() removes the space,
        // leaving "-23.0 LUFS".
        g.drawText (lines[i].substring (name.length()).trim(), row, juce::Justification::centredRight);
    }
}

void LoudnessPanel::mouseDown (const juce::MouseEvent& event)
{
    // Records where the panel was grabbed; mouseDrag() moves it relative to that point.
    dragger.startDraggingComponent (this, event);
}

void LoudnessPanel::mouseDrag (const juce::MouseEvent& event)
{
    dragger.dragComponent (this, event, &keepInside);
}
