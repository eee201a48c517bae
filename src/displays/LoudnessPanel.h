#pragma once

#include "LoudnessMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The loudness figures in large type, over the player panel: opened with the key L or
    from a level meter's menu, moved by dragging, closed with its own button or L again.

    It lives inside the main window, not in a window of its own, and is the panel's child
    only while open: closed, the panel is exactly as it was. It reads the meter the hub
    owns, which a rebuilt hub replaces (setMeter), and refreshes only while shown.

    Message thread only.
*/
class LoudnessPanel : public juce::Component,
                      private juce::Timer
{
public:
    LoudnessPanel();
    ~LoudnessPanel() override;

    /** The meter to read; nullptr while there is none. */
    void setMeter (LoudnessMeter* newMeter);

    /** Measures what is due and shows it. */
    void refresh();

    /** The integrated loudness is shown against this (LUFS), green within
        LoudnessMeter::onTargetLu of it and yellow beyond; none: as it was. */
    void setTarget (std::optional<double> targetLufs);

    /** The figures as drawn, one line each: the meter's own readout lines. */
    const juce::StringArray& getLines() const noexcept { return lines; }
    /** The maxima and the overs, as drawn under them. */
    const juce::StringArray& getMaximaLines() const noexcept { return maximaLines; }
    /** What the figures were read from. */
    const LoudnessMeter::Reading& getReading() const noexcept { return reading; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Called when the close button is clicked. */
    std::function<void()> onClose;

    // The figures on the left, the maxima and the history on the right: no taller than
    // the overview it first opens over, so the controls under it stay in sight.
    static constexpr int defaultWidth = 600, defaultHeight = 190;
    // The history graph: the last two minutes, from graphFloorLufs to 0 LUFS.
    static constexpr double graphFloorLufs = -60.0;

    /** Where the history graph is drawn, in the panel's coordinates. */
    juce::Rectangle<int> historyArea() const;
    static constexpr int refreshMs = 100;
    static constexpr float figureHeight = 22.0f;

    juce::TextButton resetButton { "Reset" };
    juce::TextButton closeButton { "Close" };

private:
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void timerCallback() override { refresh(); }

    LoudnessMeter* meter = nullptr;
    std::optional<double> target;
    LoudnessMeter::Reading reading;
    juce::StringArray lines, maximaLines;
    int64_t historyShown = -1;

    void paintHistory (juce::Graphics& g, juce::Rectangle<int> area) const;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer keepInside;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPanel)
};
