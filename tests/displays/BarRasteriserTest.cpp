// The bar rasteriser alone, on bars of its own: what it draws, whole or as changes, is
// what JUCE's own gradient fill of the same rectangles gives, pixel for pixel.
#include "displays/BarRasteriser.h"

#include <gtest/gtest.h>

namespace
{
constexpr int width = 120, height = 90;
const juce::Point<int> origin { 40, 25 }; // the image's top left, where the bars are placed

juce::ColourGradient gradient()
{
    juce::ColourGradient g (juce::Colour (0xff008000), (float) origin.x, (float) (origin.y + height), juce::Colour (0xffff0000),
                            (float) origin.x, (float) origin.y, false);
    g.addColour (0.6, juce::Colour (0xffffff00));
    return g;
}

juce::Image gradientImage()
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Graphics g (image);
    g.setOrigin (-origin);
    g.setGradientFill (gradient());
    g.fillAll();
    return image;
}

/** Bars of a width and step that are not whole pixels, at levels of their own. */
std::vector<juce::Rectangle<float>> bars (juce::Random& random, int count, float step)
{
    std::vector<juce::Rectangle<float>> result;
    for (int i = 0; i < count; ++i)
    {
        const float barHeight = (float) random.nextInt (height + 1) * random.nextFloat();
        result.push_back ({ (float) origin.x + 0.37f + (float) i * step, (float) (origin.y + height) - barHeight, step * 0.8f, barHeight });
    }
    return result;
}

juce::Image reference (const std::vector<juce::Rectangle<float>>& drawn)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.setOrigin (-origin);
    g.setGradientFill (gradient());
    for (const auto& bar : drawn)
        if (! bar.isEmpty())
            g.fillRect (bar);
    return image;
}

int differing (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y);
    return count;
}
} // namespace

TEST (BarRasteriser, DrawsWholeAndAsChangesWhatJucesGradientFillDraws)
{
    const auto fill = gradientImage();
    juce::Random random (11);

    for (const float step : { 1.27f, 0.93f, 2.5f })
    {
        const int count = (int) ((float) (width - 2) / step);
        auto shown = bars (random, count, step);
        juce::Image image (juce::Image::RGB, width, height, true);
        BarRasteriser::drawAll (image, fill, shown, origin);
        EXPECT_EQ (differing (image, reference (shown)), 0) << "whole, step " << step;

        // Frames after it: some bars up, some down, some to nothing and back.
        for (int frame = 0; frame < 6; ++frame)
        {
            auto next = shown;
            for (auto& bar : next)
            {
                if (random.nextInt (3) == 0)
                    continue;
                const float barHeight = frame == 2 ? 0.0f : (float) random.nextInt (height + 1) * random.nextFloat();
                bar = bar.withTop ((float) (origin.y + height) - barHeight).withBottom ((float) (origin.y + height));
            }

            BarRasteriser::drawChanges (image, fill, shown, next, origin);
            EXPECT_EQ (differing (image, reference (next)), 0) << "frame " << frame << ", step " << step;
            shown = next;
        }
    }
}
