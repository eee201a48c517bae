#pragma once

#include "timing/PresentationQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** A small window by the pointer that reads out the number behind the display under it:
    time on the overview, frequency and level on the spectrum, a meter's dB.

    It is a window of its own, as JUCE's tooltips are, rather than a child of the panel:
    the panel's children, their order and their pixels stay exactly as they are while
    no readout shows. It refreshes at the displays' rate only while the pointer is over
    a watched display, and costs nothing otherwise. Its window title is its text, its lines joined by commas.

    Message thread only.
*/
class HoverReadout : public juce::Component,
                     private juce::Timer
{
public:
    /** The readout's text for a point in the display's own coordinates; `dragging` is
        true while a mouse button is held. An empty text shows no readout. */
    using TextAt = std::function<juce::String (juce::Point<int> local, bool dragging)>;

    /** What the readout must not cover, in the display's own coordinates, for a point. */
    using KeepClear = std::function<juce::Rectangle<int> (juce::Point<int> local)>;

    HoverReadout();
    ~HoverReadout() override;

    /** Reads out `display` while the pointer is over it. A display that is deleted is
        forgotten (a rebuilt hub brings new ones). */
    void watch (juce::Component& display, TextAt textAt, KeepClear keepClear);

    /** The column of the pointer over the display's height: what a horizontal axis reads. */
    static juce::Rectangle<int> pointerColumn (const juce::Component& display, juce::Point<int> local);

    /** m:ss.t, or h:mm:ss.t from an hour on; rounded to the tenth. */
    static juce::String formatTime (double seconds);

    /** Hz below 1 kHz, kHz with two decimals from there. */
    static juce::String formatFrequency (double hz);

    /** Where a readout of `size` goes beside `keepClear`, at the pointer's height, within
        `area`: right of it where it fits and covers none of `avoid` (the other displays),
        else left where that does; failing both, right where it fits, else left, never
        over `keepClear` where either fits. */
    static juce::Rectangle<int> placeBeside (juce::Rectangle<int> keepClear, juce::Point<int> pointer,
                                             juce::Point<int> size, juce::Rectangle<int> area,
                                             const juce::RectangleList<int>& avoid = {});

    /** The display being read, or nullptr while no readout shows. */
    juce::Component* getDisplay() const noexcept { return isVisible() ? current.getComponent() : nullptr; }

    void paint (juce::Graphics& g) override;

    static constexpr int refreshMs = displayTickMs; // the displays' own tick

private:
    struct Watched
    {
        juce::Component::SafePointer<juce::Component> display;
        TextAt textAt;
        KeepClear keepClear;
    };

    void mouseEnter (const juce::MouseEvent& event) override { follow (event); }
    void mouseMove (const juce::MouseEvent& event) override { follow (event); }
    void mouseDrag (const juce::MouseEvent& event) override { follow (event); }
    void mouseExit (const juce::MouseEvent& event) override;
    void follow (const juce::MouseEvent& event);
    void timerCallback() override;
    void refresh();
    void hide();
    const Watched* find (const juce::Component* display) const;

    std::vector<Watched> watched;
    juce::Component::SafePointer<juce::Component> current;
    juce::Point<int> pointer; // in the current display's coordinates
    bool dragging = false;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverReadout)
};
