/*
 * Links the displays of the attached hub with the pointer, the right-click menus and the keys,
 * working on the host component that the displays sit in. Attaching a hub hands its displays to
 * the hover readout, registers this object as their mouse listener and passes on spectrum options
 * that are no longer the defaults. Menu choices go through the public setters, which store the
 * value first and then pass it to the hub, the overview, the loudness panel and the host's labels.
 * Stored options therefore outlive a hub. The hub and the overview are not owned here, so the hub
 * has to be detached before it is destroyed.
 */
#include "DisplayControls.h"

DisplayControls::DisplayControls (juce::Component& hostToUse, ScaleLabels labels, Transport transportToUse)
    : host (hostToUse),
      scaleLabels (std::move (labels)),
      transport (std::move (transportToUse))
{
    // The place is set only here. Opening and closing just add the panel to the host or remove it,
    // so a later position is kept.
    loudnessPanel.setTopLeftPosition (16, 15);
    loudnessPanel.onClose = [this]
    { setLoudnessPanelOpen (false); };
}

DisplayControls::~DisplayControls()
{
    // The pointer turns null if the overview was deleted first. If it is still there, it must stop
    // calling a listener that is about to vanish.
    if (auto* watched = overview.getComponent())
        watched->removeMouseListener (this);
    attach (nullptr);
}

// The functions given to the readout hold references into the hub and its displays, so the hub has
// to stay alive while it is attached.
void DisplayControls::attach (DSPAudioBlocks* newHub)
{
    JUCE_ASSERT_MESSAGE_THREAD

    hub = newHub;
    // Done before the null check below, so that detaching also takes the meter pointer away from
    // the panel.
    loudnessPanel.setMeter (hub != nullptr ? &hub->loudness : nullptr);

    if (hub == nullptr)
        return;

    // Carries the options of this run over to the new hub. Averaging chosen under the previous
    // hub, for instance, is set again here.
    if (! spectrumOptions.isDefault())
        hub->spectrum.setOptions (spectrumOptions);

    auto& spectrum = hub->spectrum;
    // The first function gives the text, the second the area the readout keeps clear of, in the
    // spectrum's own coordinates. That area joins the pointer's column with the whole bar under
    // it. The bar is looked up at the pixel's centre, so x = 10 asks for the bar at 10.5.
    hoverReadout.watch (
        spectrum, [&spectrum] (juce::Point<int> p, bool)
        { return spectrum.getReadoutAt (p); },
        [&spectrum] (juce::Point<int> p)
        { return HoverReadout::pointerColumn (spectrum, p).getUnion (spectrum.barColumn (spectrum.barAt ((float) p.x + 0.5f))); });

    // The correlation bar is read whole: the readout keeps clear of all of it.
    const auto whole = [] (juce::Component& display)
    { return [&display] (juce::Point<int>)
      { return display.getLocalBounds(); }; };

    // A meter's readout keeps clear of the whole block of meters and their scale, so
    // that it covers none of them where there is room beside it.
    const auto meterBlock = [this] (juce::Component& meter)
    {
        return [this, &meter] (juce::Point<int>)
        {
            // Worked out at each call, so it follows meters that have been moved since the hub was
            // attached.
            juce::Rectangle<int> block;
            for (auto* m : hub->levelMeters())
                block = block.isEmpty() ? m->getBounds() : block.getUnion (m->getBounds());
            // withLeft keeps the right edge and so widens the block over the scale. Subtracting
            // the meter's position turns host coordinates into the meter's own: a block from 700
            // to 760 with a meter at 720 gives -50 to 40.
            return block.withLeft (block.getX() - meterScaleWidth) - meter.getPosition();
        };
    };

    // Each level meter's readout also gives the loudness of what is heard.
    auto& loudness = hub->loudness;
    // Paired by index with levelMeters(), so both have to keep the same order.
    const std::array<const char*, 4> names { "RMS L", "Peak L", "Peak R", "RMS R" };
    for (size_t i = 0; i < names.size(); ++i)
    {
        auto* meter = hub->levelMeters()[i];
        hoverReadout.watch (
            *meter, [this, meter, name = juce::String (names[i]), &loudness] (juce::Point<int>, bool)
            {
                // Brought up to the displayed moment before it is read. The target is read at each
                // call too, so a newly chosen one shows without attaching again.
                loudness.update (momentShownAtThisTickMs());
                return name + " " + meter->getReadout() + "\n"
                       + LoudnessMeter::describe (loudness.getReading(), loudnessTarget).joinIntoString ("\n"); },
            meterBlock (*meter));
    }

    auto& correlation = hub->correlationMeter;
    hoverReadout.watch (
        correlation, [&correlation] (juce::Point<int>, bool)
        { return correlation.getReadout(); },
        whole (correlation));

    // Their right clicks open their menus.
    spectrum.addMouseListener (this, false);
    for (auto* meter : hub->levelMeters())
        meter->addMouseListener (this, false);
}

void DisplayControls::watchOverview (juce::Component& overviewToWatch,
                                     std::function<juce::String (juce::Point<int>, bool dragging)> textAt, OverviewViews views)
{
    hoverReadout.watch (
        overviewToWatch, [textAt = std::move (textAt)] (juce::Point<int> p, bool dragging)
        { return textAt (p, dragging); },
        [&overviewToWatch] (juce::Point<int> p)
        { return HoverReadout::pointerColumn (overviewToWatch, p); });

    overview = &overviewToWatch;
    overviewViews = std::move (views);
    overviewToWatch.addMouseListener (this, false);
    // An overview watched after options were chosen catches up here; later changes reach it
    // through setSpectrumOptions.
    if (overviewViews.followSpectrum != nullptr)
        overviewViews.followSpectrum (spectrumOptions);
}

juce::PopupMenu DisplayControls::makeOverviewMenu()
{
    juce::PopupMenu menu;
    // Without both functions there is no view to tick or to switch, so the menu comes back empty.
    if (overviewViews.showsSpectrogram == nullptr || overviewViews.showSpectrogram == nullptr)
        return menu;

    const bool spectrogram = overviewViews.showsSpectrogram();
    menu.addSectionHeader ("Overview");
    menu.addItem ("Waveform", true, ! spectrogram, [this]
                  { overviewViews.showSpectrogram (false); });
    menu.addItem ("Spectrogram", true, spectrogram, [this]
                  { overviewViews.showSpectrogram (true); });
    return menu;
}

bool DisplayControls::isLevelMeter (const juce::Component* component) const
{
    if (hub == nullptr)
        return false;

    // The address alone is compared, so a component that is not a meter, or a null pointer, simply
    // isn't found.
    const auto& meters = hub->levelMeters();
    return std::find (meters.begin(), meters.end(), component) != meters.end();
}

void DisplayControls::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;

    // Tested before the hub, because the overview's menu works without one.
    if (event.eventComponent == overview.getComponent())
    {
        // Returns at once; the chosen item's action runs later, from the message loop.
        makeOverviewMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition());
        return;
    }

    if (hub == nullptr)
        return;

    if (event.eventComponent == &hub->spectrum)
        makeSpectrumMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition());
    else if (isLevelMeter (event.eventComponent))
        makeMeterMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition());
}

juce::PopupMenu DisplayControls::makeSpectrumMenu()
{
    using Options = SpectrumComponent::Options;
    // This copy only decides the ticks, as they stand when the menu is built.
    const auto current = spectrumOptions;
    const auto with = [this] (auto change)
    {
        // The options are read again when the item is chosen, so one field changes and the others
        // keep whatever values they have by then.
        return [this, change]
        {
            auto options = spectrumOptions;
            change (options);
            setSpectrumOptions (options);
        };
    };

    juce::PopupMenu menu;
    menu.addSectionHeader ("Frequency axis");
    menu.addItem ("Linear, 0 to 20 kHz", true, current.axis == Options::Axis::linear, with ([] (Options& o)
                                                                                            { o.axis = Options::Axis::linear; }));
    menu.addItem ("Logarithmic, 20 Hz to 20 kHz", true, current.axis == Options::Axis::logarithmic,
                  with ([] (Options& o)
                        { o.axis = Options::Axis::logarithmic; }));
    menu.addSectionHeader ("Peaks");
    // A toggle, unlike the groups around it, where choosing the ticked item again changes nothing.
    menu.addItem ("Peak hold (falls " + juce::String ((int) SpectrumComponent::peakFallDbPerSecond) + " dB a second)", true,
                  current.peakHold, with ([] (Options& o)
                                          { o.peakHold = ! o.peakHold; }));
    menu.addSectionHeader ("Averaging");
    // The init capture copies the value, since a structured binding cannot be captured by name in
    // C++17.
    for (auto [averaging, text] : { std::pair { Options::Averaging::off, "Off" }, std::pair { Options::Averaging::shortTerm, "Short (0.3 s)" },
                                    std::pair { Options::Averaging::longTerm, "Long (1.5 s)" } })
        menu.addItem (text, true, current.averaging == averaging, with ([averaging = averaging] (Options& o)
                                                                        { o.averaging = averaging; }));
    menu.addSectionHeader ("Channel");
    for (auto [channel, text] : { std::pair { Options::Channel::left, "Left" }, std::pair { Options::Channel::right, "Right" },
                                  std::pair { Options::Channel::both, "Both (power mean)" },
                                  std::pair { Options::Channel::mid, "Mid (L+R)/2" },
                                  std::pair { Options::Channel::side, "Side (L-R)/2" } })
        menu.addItem (text, true, current.channel == channel, with ([channel = channel] (Options& o)
                                                                    { o.channel = channel; }));
    menu.addSectionHeader ("Level");
    menu.addItem ("dB of a bin", true, current.level == Options::Level::bin, with ([] (Options& o)
                                                                                   { o.level = Options::Level::bin; }));
    menu.addItem ("dBFS (a sine reads its level)", true, current.level == Options::Level::dbfs,
                  with ([] (Options& o)
                        { o.level = Options::Level::dbfs; }));
    menu.addSectionHeader ("Resolution");
    // Padding keeps the zeros after the comma: 4096 gives "4", then 96 padded to "096", so "4,096
    // points".
    for (const int points : SpectrumComponent::transformSizes)
        menu.addItem (juce::String (points / 1000) + "," + juce::String (points % 1000).paddedLeft ('0', 3) + " points", true,
                      current.points == points, with ([points] (Options& o)
                                                      { o.points = points; }));
    menu.addSectionHeader ("Slope about 1 kHz");
    // Exact comparison of floats works because the menu stores these same literals. A slope set
    // elsewhere to another value leaves all three unticked.
    for (auto [slope, text] : { std::pair { 0.0f, "None" }, std::pair { 3.0f, "3 dB an octave (pink noise flat)" },
                                std::pair { 4.5f, "4.5 dB an octave" } })
        menu.addItem (text, true, current.slopeDbPerOctave == slope, with ([slope = slope] (Options& o)
                                                                           { o.slopeDbPerOctave = slope; }));
    menu.addSectionHeader ("Show");
    menu.addItem ("Bars", true, ! current.spectrogram, with ([] (Options& o)
                                                             { o.spectrogram = false; }));
    menu.addItem ("Spectrogram", true, current.spectrogram, with ([] (Options& o)
                                                                  { o.spectrogram = true; }));
    return menu;
}

juce::PopupMenu DisplayControls::makeMeterMenu()
{
    juce::PopupMenu menu;
    juce::PopupMenu::Item window ("Loudness window");
    window.setTicked (isLoudnessPanelOpen());
    // Only text beside the item; the key itself is handled in keyPressed.
    window.shortcutKeyDescription = "L";
    window.setAction ([this]
                      { setLoudnessPanelOpen (! isLoudnessPanelOpen()); });
    menu.addItem (std::move (window));
    menu.addItem ("Reset loudness", [this]
                  {
                      // Checked when the item is chosen, as the hub may have been detached while
                      // the menu was open.
                      if (hub != nullptr)
                          hub->loudness.reset();
                      loudnessPanel.refresh(); });
    menu.addSectionHeader ("Loudness target (true peak ceiling -1 dBTP)");
    // Two empty optionals compare equal, so "No target" is ticked while none is set.
    for (auto [target, text] : { std::pair { std::optional<double>(), "No target" },
                                 std::pair { std::optional<double> (-23.0), "-23 LUFS (EBU R 128)" },
                                 std::pair { std::optional<double> (-16.0), "-16 LUFS" },
                                 std::pair { std::optional<double> (-14.0), "-14 LUFS (streaming)" } })
        menu.addItem (text, true, loudnessTarget == target, [this, target = target]
                      { setLoudnessTarget (target); });
    return menu;
}

void DisplayControls::setLoudnessTarget (std::optional<double> targetLufs)
{
    loudnessTarget = targetLufs;
    loudnessPanel.setTarget (targetLufs);
}

void DisplayControls::setSpectrumOptions (const SpectrumComponent::Options& options)
{
    // Stored before the hub is looked at, so options set without a hub reach the next one through
    // attach.
    spectrumOptions = options;
    if (hub != nullptr)
        hub->spectrum.setOptions (options);
    if (overviewViews.followSpectrum != nullptr)
        overviewViews.followSpectrum (options);

    const bool logarithmic = options.axis == SpectrumComponent::Options::Axis::logarithmic;
    const bool bars = ! options.spectrogram;
    for (auto* label : scaleLabels.linearFrequency)
        label->setVisible (bars && ! logarithmic);
    for (auto* label : scaleLabels.level)
        label->setVisible (bars);

    // The logarithmic marks join the host the first time they are asked for.
    for (size_t i = 0; i < logFrequencyLabels.size(); ++i)
    {
        auto& label = logFrequencyLabels[i];
        // Having no parent marks a label as not yet set up, so its text and font are set once.
        // addChildComponent leaves it hidden until setVisible below decides.
        if (label.getParentComponent() == nullptr)
        {
            const int mark = logFrequencyMarks[i];
            // 500 reads "500" and 2000 reads "2k".
            label.setText (mark >= 1000 ? juce::String (mark / 1000) + "k" : juce::String (mark), juce::dontSendNotification);
            label.setFont (juce::Font (juce::FontOptions (11.0f)));
            label.setJustificationType (juce::Justification::centred);
            label.setBufferedToImage (true);
            host.addChildComponent (label);
        }
        label.setVisible (bars && logarithmic);
    }

    const bool showUnits = bars && ! options.isDefault();
    const bool dbfs = options.level == SpectrumComponent::Options::Level::dbfs;
    for (auto* label : { &levelUnitLabel, &frequencyUnitLabel })
    {
        if (label->getParentComponent() == nullptr && showUnits)
        {
            label->setFont (juce::Font (juce::FontOptions (11.0f)));
            label->setJustificationType (juce::Justification::centredRight);
            // Clicks pass through the unit to whatever lies beneath it.
            label->setInterceptsMouseClicks (false, false);
            host.addChildComponent (*label);
        }
        label->setVisible (showUnits);
    }
    levelUnitLabel.setText (dbfs ? "dBFS" : "dB", juce::dontSendNotification);
    frequencyUnitLabel.setText ("Hz", juce::dontSendNotification);
    layOut();
}

void DisplayControls::layOut()
{
    // The places derive from the hub's spectrum area; without a hub the labels keep the bounds
    // they have.
    if (hub == nullptr)
        return;

    // Centred on the mark's place on the axis.
    const auto& spectrumArea = hub->spectrum.spectrumArea;
    for (size_t i = 0; i < logFrequencyLabels.size(); ++i)
    {
        // A fraction of the axis width. With the area at 100 and 600 wide, 0.5 gives x = 400, and
        // the 36 pixel label spans 382 to 418.
        const auto position = SpectrumComponent::logPositionOf (logFrequencyMarks[i]);
        const int x = juce::roundToInt (spectrumArea.getX() + position * spectrumArea.getWidth());
        logFrequencyLabels[i].setBounds (x - 18, 413, 36, 30);
    }

    // Left of the dB scale, between its "0" and "-20" (the correlation's scale sits above
    // it); left of the frequency labels, at their height.
    const int left = juce::roundToInt (spectrumArea.getX());
    // Measured from the area's left edge: at 100, the level unit spans 15 to 75 and the frequency
    // unit 33 to 69.
    levelUnitLabel.setBounds (left - 85, 261, 60, 14);
    frequencyUnitLabel.setBounds (left - 67, 413, 36, 30);
}

void DisplayControls::setLoudnessPanelOpen (bool open)
{
    // Being a child of the host is itself the open state, so there is no separate flag to keep in
    // step.
    if (open == isLoudnessPanelOpen())
        return;

    // Removed, it keeps its place for the next opening.
    if (open)
        host.addAndMakeVisible (loudnessPanel);
    else
        host.removeChildComponent (&loudnessPanel);
}

void DisplayControls::keepInFront()
{
    // False brings the panel forward without giving it the keyboard focus.
    if (isLoudnessPanelOpen())
        loudnessPanel.toFront (false);
}

bool DisplayControls::keyPressed (const juce::KeyPress& key)
{
    // L or Shift+L; with Ctrl or Alt it is someone else's shortcut.
    const auto mods = key.getModifiers();
    // Lower-casing the key code makes L and Shift+L the same. Command is ruled out separately
    // because on macOS it is a different key from Ctrl.
    if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 'l' && ! mods.isCtrlDown()
        && ! mods.isAltDown() && ! mods.isCommandDown())
    {
        setLoudnessPanelOpen (! isLoudnessPanelOpen());
        return true;
    }

    // Comparing with a plain key code matches only when no modifier is held, so Ctrl+Space falls
    // through; the arrows below behave alike.
    if (key == juce::KeyPress::spaceKey)
    {
        // Called without a check for an empty function, so the constructor has to be given both
        // transport functions.
        transport.playOrStop();
        return true;
    }

    if (key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey)
    {
        transport.moveBy (key == juce::KeyPress::leftKey ? -keyStepSeconds : keyStepSeconds);
        return true;
    }

    // Tells the caller that the key was not used here.
    return false;
}
