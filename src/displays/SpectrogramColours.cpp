/*
 * Turns dBFS into 8-bit levels and those into colours from one 256-entry table, which the legend's
 * bar also reads, so it matches whatever is coloured through the same lookup.
 */
#include "SpectrogramColours.h"

#include <array>

juce::Colour SpectrogramColours::of (uint8_t level) noexcept
{
    // Magma's course (even in lightness), run out to white at 0 dBFS.
    static const auto map = []
    {
        struct Stop
        {
            float at;
            uint32_t argb;
        };
        constexpr std::array<Stop, 9> stops { { { 0.0f, 0xff000000 }, { 0.15f, 0xff1c1044 }, { 0.30f, 0xff4f127b }, { 0.45f, 0xff812581 }, { 0.60f, 0xffb5367a }, { 0.72f, 0xffe55064 }, { 0.84f, 0xfffb8761 }, { 0.93f, 0xfffec287 }, { 1.0f, 0xffffffff } } };
        std::array<juce::Colour, 256> colours;
        for (int i = 0; i < 256; ++i)
        {
            const float x = (float) i / 255.0f;
            size_t s = 1;
            // Finds the pair of stops around x; halting at the last index keeps b inside the
            // array. Level 128 gives x = 0.502, between 0.45 and 0.60, so about 35 % of the way.
            while (s < stops.size() - 1 && stops[s].at < x)
                ++s;
            const auto& a = stops[s - 1];
            const auto& b = stops[s];
            colours[(size_t) i] = juce::Colour (a.argb).interpolatedWith (juce::Colour (b.argb), (x - a.at) / (b.at - a.at));
        }
        return colours;
    }();
    return map[level];
}

void SpectrogramColours::drawScale (juce::Graphics& g, juce::Rectangle<int> box)
{
    g.setColour (juce::Colour (0xc0000000));
    g.fillRect (box);
    const auto bar = box.reduced (34, 5);
    for (int x = 0; x < bar.getWidth(); ++x)
    {
        // The last column reaches exactly 255; a bar one pixel wide would divide by zero without
        // the jmax.
        g.setColour (of ((uint8_t) juce::jlimit (0, 255, x * 255 / juce::jmax (1, bar.getWidth() - 1))));
        g.fillRect (bar.getX() + x, bar.getY(), 1, bar.getHeight());
    }
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (juce::FontOptions (10.0f)));
    g.drawText ("-120", box.withWidth (32), juce::Justification::centredRight, false);
    g.drawText ("0 dBFS", box.withTrimmedLeft (box.getWidth() - 33), juce::Justification::centredLeft, false);
}

uint8_t SpectrogramColours::levelOf (double db) noexcept
{
    // -60 dBFS comes to 127.5, rounded to 128; figures outside the scale end at 0 or 255.
    return (uint8_t) juce::jlimit (0, 255, (int) std::lround ((db - floorDb) / -floorDb * 255.0));
}
