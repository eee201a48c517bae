#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** The spectrograms' colour scale, shared by the overview's and the spectrum's: a level
    from -120 dBFS (0) to 0 dBFS (255) on a perceptually even map, black through purple
    and orange to white. */
class SpectrogramColours
{
public:
    static constexpr double floorDb = -120.0;

    static juce::Colour of (uint8_t level) noexcept;

    /** The level of a dBFS figure, limited to the scale. */
    static uint8_t levelOf (double db) noexcept;

    /** The dBFS a level stands for. */
    static double decibelsOf (uint8_t level) noexcept { return floorDb - floorDb * level / 255.0; }

    /** The scale, "-120", the map, "0 dBFS", over a dark ground filling `box`. */
    static void drawScale (juce::Graphics& g, juce::Rectangle<int> box);
};
