#pragma once

#include "displays/HoverReadout.h"
#include "displays/LoudnessPanel.h"
#include "dsp/DSPAudioBlocks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

/** What the displays offer beyond drawing themselves: the numbers behind them by the
    pointer, the spectrum's and the meters' right-click menus (the spectrum's options),
    the loudness window, and the keys.

    It works on the hub's displays and on the component they are children of, never on
    the panel: the panel hands it that host, the labels the logarithmic axis stands in
    for, and what the transport's keys do. A new hub (each load) is attached again; the
    options and the loudness window's place hold for the run.

    Message thread only.
*/
class DisplayControls : private juce::MouseListener
{
public:
    /** What the keys do that is the panel's to do. */
    struct Transport
    {
        std::function<void()> playOrStop; // Space
        std::function<void (double seconds)> moveBy; // Left and Right
    };

    /** The host's labels of the spectrum's scales. */
    struct ScaleLabels
    {
        // The frequency labels, hidden while the logarithmic axis shows its own.
        std::vector<juce::Component*> linearFrequency;
        // The dB labels. Both are hidden while the spectrum is a spectrogram, which has
        // frequency up its height and marks of its own.
        std::vector<juce::Component*> level;
    };

    /** `host` holds the displays and the labels of the spectrum's scales. */
    DisplayControls (juce::Component& host, ScaleLabels labels, Transport transport);
    ~DisplayControls() override;

    /** The hub whose displays are read and whose menus open; nullptr before it goes. */
    void attach (DSPAudioBlocks* hub);

    /** What the overview shows, which its menu chooses, and what it follows of the spectrum. */
    struct OverviewViews
    {
        std::function<bool()> showsSpectrogram;
        std::function<void (bool spectrogram)> showSpectrogram;
        std::function<void (const SpectrumComponent::Options&)> followSpectrum;
    };

    /** Reads out the overview by the pointer, with its own text for a point, and opens
        its menu on a right click. */
    void watchOverview (juce::Component& overview, std::function<juce::String (juce::Point<int>, bool dragging)> textAt,
                        OverviewViews views);

    /** The overview's menu: its waveform or its spectrogram. */
    juce::PopupMenu makeOverviewMenu();

    /** Space plays and stops, Left and Right move by keyStepSeconds, L (or Shift+L) opens
        and closes the loudness window. Keys a focused text box or slider takes never
        arrive here. */
    bool keyPressed (const juce::KeyPress& key);

    /** The spectrum's menu: its axis, peak hold and averaging. */
    juce::PopupMenu makeSpectrumMenu();

    /** A level meter's menu: the loudness window, its reset and the loudness target. */
    juce::PopupMenu makeMeterMenu();

    /** The integrated loudness is read against this (LUFS) in the loudness window and
        the meters' readouts, for this run; none: as it was. */
    void setLoudnessTarget (std::optional<double> targetLufs);
    std::optional<double> getLoudnessTarget() const noexcept { return loudnessTarget; }

    /** How the spectrum reads, for this run: kept across loads, and the frequency labels
        follow the axis. */
    void setSpectrumOptions (const SpectrumComponent::Options& options);
    const SpectrumComponent::Options& getSpectrumOptions() const noexcept { return spectrumOptions; }

    /** Opens or closes the loudness figures over the host; it opens where it was last
        closed. */
    void setLoudnessPanelOpen (bool open);
    bool isLoudnessPanelOpen() const noexcept { return loudnessPanel.getParentComponent() == &host; }

    /** Places what it shows on the host: the logarithmic labels under the spectrum, its units. */
    void layOut();

    /** The loudness window stays in front of displays that have just joined the host. */
    void keepInFront();

    static constexpr double keyStepSeconds = 5.0;

    // The logarithmic axis's marks, shown in place of the linear labels while it is on.
    std::array<int, 10> logFrequencyMarks { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
    std::array<juce::Label, 10> logFrequencyLabels;
    // The spectrum's units, "dB" or "dBFS" over its level scale and "Hz" by its frequency
    // axis: shown once any option changes how the bars read, so the panel at its
    // defaults stays as it always was.
    juce::Label levelUnitLabel, frequencyUnitLabel;

    // Over the host, its child only while open.
    LoudnessPanel loudnessPanel;
    // The numbers behind the displays, by the pointer.
    HoverReadout hoverReadout;

private:
    /** A right click on the spectrum or a level meter opens its menu. */
    void mouseDown (const juce::MouseEvent& event) override;

    bool isLevelMeter (const juce::Component* component) const;

    // The meters' dB scale, left of the first meter.
    static constexpr int meterScaleWidth = 30;

    juce::Component& host;
    ScaleLabels scaleLabels;
    Transport transport;
    DSPAudioBlocks* hub = nullptr;
    juce::Component::SafePointer<juce::Component> overview;
    OverviewViews overviewViews;
    SpectrumComponent::Options spectrumOptions;
    std::optional<double> loudnessTarget;

    JUCE_DECLARE_NON_COPYABLE (DisplayControls)
};
