#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Draws bars, rectangles at fractional positions, into an RGB image from an image of
    their gradient, pixel for pixel as JUCE's rendering of `fillRect` with that gradient
    gives them (its edge table and its blending arithmetic), without building an edge
    table for each or wrapping a tiled source at every pixel. The spectrum draws its 256
    bars this way into an image of its area once per change of its levels.

    Both images are the same size, with their top left at `origin` in the coordinates of
    the rectangles (the panel's, for the spectrum: the rounding to 1/256 pixel is then the
    one JUCE makes there). No rectangle reaches above the top or below the bottom; each is
    at most a pixel or two wide and none overlaps another, so that a pixel column holds
    the edges of at most two or three.
*/
class BarRasteriser
{
public:
    BarRasteriser() = delete;

    /** Clears `image` to black and draws every bar. */
    static void drawAll (juce::Image& image, const juce::Image& gradient, const std::vector<juce::Rectangle<float>>& bars,
                         juce::Point<int> origin);

    /** Brings an image that shows `before` to what drawAll gives for `after` (the same
        bars, at the same places, of other heights): only the rows between a changed bar's
        old and new top are drawn again, in each of its columns, and every bar touching
        such a column is blended into it again in order, as a whole redraw would. */
    static void drawChanges (juce::Image& image, const juce::Image& gradient, const std::vector<juce::Rectangle<float>>& before,
                             const std::vector<juce::Rectangle<float>>& after, juce::Point<int> origin);
};
