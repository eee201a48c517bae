#include "LevelMeterComponent.h"

LevelMeterComponent::LevelMeterComponent()
{
    // It paints every pixel it covers, so nothing behind it needs painting.
    setOpaque (true);
    readings.reset (256);
    startTimer (displayTickMs);
}

void LevelMeterComponent::prepareHandOver (double sampleRate, int blockSize)
{
    readings.reset (PresentationQueue<1>::capacityFor (sampleRate, blockSize));
}

void LevelMeterComponent::updateLevel (const juce::AudioSourceChannelInfo& info, LevelType type, int channel,
                                       double presentationMs) noexcept
{
    const auto& buffer = *info.buffer;
    const int n = buffer.getNumSamples();

    levelSmoother.skip (n);

    // Measure only what the buffer holds: a block starting past sample 0 or a
    // channel the device does not have reads as silence, never out of bounds.
    const int available = juce::jmax (0, juce::jmin (n, n - info.startSample));
    float value = 0.0f;

    if (juce::isPositiveAndBelow (channel, buffer.getNumChannels()) && available > 0 && info.startSample >= 0)
    {
        value = type == LevelType::peak ? buffer.getMagnitude (channel, info.startSample, available)
                                        : buffer.getRMSLevel (channel, info.startSample, available);
    }

    if (levelSmoother.getCurrentValue() > value)
        levelSmoother.setTargetValue (value);
    else
        levelSmoother.setCurrentAndTargetValue (value);

    readings.push (presentationMs, { juce::Decibels::gainToDecibels (levelSmoother.getCurrentValue(), -100.0f) });
}

juce::String LevelMeterComponent::getReadout() const
{
    return juce::String (levelDb.load (std::memory_order_relaxed), 1) + " dB";
}

int LevelMeterComponent::barHeightFor (float db, int height) noexcept
{
    const int barHeight = (int) ((float) height * (db + 100.0f) / 103.0f);
    return juce::jmin (barHeight, height);
}

void LevelMeterComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (0, 0, w, h);

    const int barHeight = barHeightFor (levelDb.load (std::memory_order_relaxed), h);
    paintedBarHeight = barHeight;

    // At one pixel per unit the bar is copied from the pre-drawn gradient: the same
    // pixels without building the gradient's colour table at every repaint.
    if (meterFill.isValid() && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, h - barHeight, w, barHeight);
        g.drawImageAt (meterFill, 0, 0);
        return;
    }

    g.setGradientFill (meterGradient);
    g.fillRect (0, h - barHeight, w, barHeight);
}

void LevelMeterComponent::resized()
{
    const auto h = (float) getHeight();
    meterGradient = juce::ColourGradient (juce::Colour (0xff008000), 0.0f, h, juce::Colour (0xffff0000), 0.0f, 0.0f, false);
    meterGradient.addColour (0.5, juce::Colour (0xffffff00));

    meterFill = {};
    if (getWidth() > 0 && getHeight() > 0)
    {
        meterFill = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
        juce::Graphics fill (meterFill);
        fill.setGradientFill (meterGradient);
        fill.fillAll();
    }
}

void LevelMeterComponent::timerCallback()
{
    PresentationQueue<1>::Values heard;
    if (readings.readLatestDue (momentShownAtThisTickMs(), heard) >= 0)
        levelDb.store (heard[0], std::memory_order_relaxed);

    // The bar is all there is to see: while its height stays, so do the pixels, and
    // when it moves only the rows between its old and new top change.
    const int barHeight = barHeightFor (levelDb.load (std::memory_order_relaxed), getHeight());
    if (barHeight == paintedBarHeight)
        return;

    if (paintedBarHeight < 0)
        repaint();
    else
        repaint (rowsChangedBetween (paintedBarHeight, barHeight, getWidth(), getHeight()));
}

juce::Rectangle<int> LevelMeterComponent::rowsChangedBetween (int barBefore, int barAfter, int width, int height) noexcept
{
    const int top = height - juce::jmax (barBefore, barAfter);
    return { 0, top, width, std::abs (barAfter - barBefore) };
}
