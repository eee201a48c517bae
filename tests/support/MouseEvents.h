#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumetra::test
{
/** A drag event at x, y of the component, as the framework would deliver it. */
inline juce::MouseEvent dragAt (juce::Component& component, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, { 0.0f, y }, now, 1, true);
}
} // namespace lumetra::test
