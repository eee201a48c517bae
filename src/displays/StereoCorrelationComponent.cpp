#include "StereoCorrelationComponent.h"

#include <cmath>

StereoCorrelationComponent::StereoCorrelationComponent()
{
    // It paints every pixel it covers, so nothing behind it needs painting.
    setOpaque (true);
    readings.reset (256);
    startTimer (displayTickMs);
}

void StereoCorrelationComponent::prepareHandOver (double sampleRate, int blockSize)
{
    readings.reset (PresentationQueue<1>::capacityFor (sampleRate, blockSize));
}

void StereoCorrelationComponent::updateCorrelation (const juce::AudioBuffer<float>& buffer, double presentationMs) noexcept
{
    const int n = buffer.getNumSamples();
    correlationSmoother.skip (n);

    if (buffer.getNumChannels() < 2 || n == 0)
    {
        correlationSmoother.setTargetValue (0.0f);
    }
    else
    {
        const auto* left = buffer.getReadPointer (0);
        const auto* right = buffer.getReadPointer (1);
        float sumLR = 0.0f, sumLL = 0.0f, sumRR = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            sumLR += left[i] * right[i];
            sumLL += left[i] * left[i];
            sumRR += right[i] * right[i];
        }

        const float denominator = std::sqrt (sumLL * sumRR);

        if (denominator == 0.0f)
        {
            correlationSmoother.setCurrentAndTargetValue (1.0f);
        }
        else
        {
            const float r = sumLR / denominator;

            if (correlationSmoother.getCurrentValue() > r)
                correlationSmoother.setTargetValue (r);
            else
                correlationSmoother.setCurrentAndTargetValue (r);
        }
    }

    readings.push (presentationMs, { juce::jlimit (-1.0f, 1.0f, correlationSmoother.getCurrentValue()) });
}

juce::String StereoCorrelationComponent::getReadout() const
{
    // Hundredths, so that a value just below zero reads 0.00 rather than -0.00.
    const auto hundredths = std::lround (juce::jlimit (-1.0f, 1.0f, correlation.load (std::memory_order_relaxed)) * 100.0f);
    return "Correlation " + juce::String::formatted (hundredths == 0 ? "%.2f" : "%+.2f", (double) hundredths / 100.0);
}

int StereoCorrelationComponent::barXFor (float value, int width) noexcept
{
    // -1 to +1 maps to 0 to width; the two 3-pixel shifts (the bar's width in all) put the
    // 6-pixel bar's right edge on that point: at +1 it fills the last 6 pixels.
    const int centre = (int) ((float) width * (value + 1.0f) * 0.5f - 3.0f);
    return centre - 3;
}

juce::Colour StereoCorrelationComponent::barColourFor (float value) noexcept
{
    const juce::Colour red (0xffff0000), yellow (0xffffff00), green (0xff008000);

    if (value > 0.0f)
        return yellow.interpolatedWith (green, value);

    return red.interpolatedWith (yellow, value + 1.0f);
}

void StereoCorrelationComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const float value = correlation.load (std::memory_order_relaxed);

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (0, 0, w, h);

    paintedBarX = barXFor (value, w);
    paintedColour = barColourFor (value);
    g.setColour (paintedColour);
    g.fillRect (paintedBarX, 0, 6, h);
}

void StereoCorrelationComponent::timerCallback()
{
    PresentationQueue<1>::Values heard;
    if (readings.readLatestDue (momentShownAtThisTickMs(), heard) >= 0)
        correlation.store (heard[0], std::memory_order_relaxed);

    // Position and colour are all there is to see: while both stay, so do the pixels.
    const float value = correlation.load (std::memory_order_relaxed);
    if (barXFor (value, getWidth()) != paintedBarX || barColourFor (value) != paintedColour)
        repaint();
}
