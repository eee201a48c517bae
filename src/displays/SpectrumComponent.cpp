#include "SpectrumComponent.h"

#include "SpectrogramColours.h"

#include "BarRasteriser.h"
#include "HoverReadout.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Green at the bottom of the area, yellow at 60 % of its height, red at the top. */
juce::ColourGradient barGradient (juce::Rectangle<float> area)
{
    juce::ColourGradient gradient (juce::Colour (0xff008000), area.getX(), area.getBottom(), juce::Colour (0xffff0000),
                                   area.getX(), area.getY(), false);
    gradient.addColour (0.6, juce::Colour (0xffffff00));
    return gradient;
}
} // namespace

SpectrumComponent::SpectrumComponent()
{
    barFill = juce::Image (juce::Image::ARGB, (int) spectrumArea.getWidth(), (int) spectrumArea.getHeight(), false);
    juce::Graphics fill (barFill);
    fill.setGradientFill (barGradient (spectrumArea.withPosition (0.0f, 0.0f)));
    fill.fillAll();

    blocks.reset (8);
    rightBlocks.reset (8);
    prepareTransform();
    fillSlopeGains();
    startTimer (displayTickMs);
    setVisible (true);
}

SpectrumComponent::~SpectrumComponent()
{
    shutdownAudio();
}

void SpectrumComponent::paint (juce::Graphics&) {}

void SpectrumComponent::prepareToPlay (int, double) {}

void SpectrumComponent::releaseResources() {}

void SpectrumComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.buffer->getNumChannels() == 0)
        return;

    const auto* left = info.buffer->getReadPointer (0, info.startSample);
    const auto* right = info.buffer->getReadPointer (juce::jmin (1, info.buffer->getNumChannels() - 1), info.startSample);
    const double msPerSample = handOverRate > 0.0 ? 1000.0 / handOverRate : 0.0;

    // In runs up to each complete block, queued for when its last sample is heard.
    for (int i = 0; i < info.numSamples;)
    {
        const int count = juce::jmin (info.numSamples - i, fftSize - fifoFill);
        std::copy_n (left + i, count, sampleFifo.begin() + fifoFill);
        std::copy_n (right + i, count, rightFifo.begin() + fifoFill);
        fifoFill += count;
        i += count;

        if (fifoFill == fftSize)
        {
            const double presentationMs = blockPresentationMs > 0.0 ? blockPresentationMs + (i - 1) * msPerSample : 0.0;
            blocks.push (presentationMs, sampleFifo);
            rightBlocks.push (presentationMs, rightFifo);
            fifoFill = 0;
        }
    }
}

void SpectrumComponent::prepareHandOver (double sampleRate)
{
    handOverRate = sampleRate;
    blocks.reset (PresentationQueue<fftSize>::capacityFor (sampleRate, fftSize));
    rightBlocks.reset (PresentationQueue<fftSize>::capacityFor (sampleRate, fftSize));
    analysedBlock = -1;
    historyBlock = -1;
    std::fill (leftHistory.begin(), leftHistory.end(), 0.0f);
    std::fill (rightHistory.begin(), rightHistory.end(), 0.0f);
}

void SpectrumComponent::prepareTransform()
{
    const int size = options.points;
    if (fft != nullptr && fft->getSize() == size)
        return;

    fft = std::make_unique<juce::dsp::FFT> ((int) std::lround (std::log2 (size)));
    window = std::make_unique<juce::dsp::WindowingFunction<float>> ((size_t) size, juce::dsp::WindowingFunction<float>::blackman, true);
    fftBuffer.assign ((size_t) (2 * size), 0.0f);
    rightBuffer.assign ((size_t) (2 * size), 0.0f);
    leftHistory.assign ((size_t) size, 0.0f);
    rightHistory.assign ((size_t) size, 0.0f);
    historyBlock = -1;
    fillBinIndex (binRate.load());
}

void SpectrumComponent::fillBinIndex (double sampleRate) noexcept
{
    // Rates below about 10 kHz would point past the end of fftBuffer; such points
    // read its last (always zero) value instead.
    const int size = options.points;
    const float lastBin = (float) (2 * size - 1);
    const float rate = (float) sampleRate;
    binRate = sampleRate;

    // The points spread evenly over 0 to 20 kHz; a bin is rate / size hertz wide.
    for (int i = 0; i < numPoints; ++i)
    {
        const float bin = (float) (i * size) * 20000.0f / (rate * (float) numPoints);
        binIndex[(size_t) i] = (bin >= 0.0f && bin <= lastBin) ? (int) std::roundf (bin) : (int) lastBin;
    }
}

void SpectrumComponent::timerCallback()
{
    // The newest block heard by now; one already analysed draws nothing new.
    const auto now = momentShownAtThisTickMs();
    const auto block = blocks.readLatestDue (now, heardBlock);
    if (block < 0 || block == analysedBlock)
    {
        // Stopped, the output is paused and no block comes: with an option on, time still
        // moves the markers and the averages, and what is heard then is silence.
        if (! options.isDefault() && lastFrameMs > 0.0 && now - lastFrameMs >= silentAfterMs)
        {
            std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
            std::fill (rightBuffer.begin(), rightBuffer.end(), 0.0f);
            // What plays next starts a history of its own.
            std::fill (leftHistory.begin(), leftHistory.end(), 0.0f);
            std::fill (rightHistory.begin(), rightHistory.end(), 0.0f);
            showFrame (now);
        }
        return;
    }

    analysedBlock = block;

    if (transformSize() > fftSize)
    {
        collectHistory (block, now);
        fillTransformInput (leftHistory.data(), rightHistory.data());
    }
    else
    {
        // Pushed together, the right channel's block is the same block; should a push
        // fall between the two reads, the left stands in rather than a mismatched pair.
        if (options.channel != Options::Channel::left && rightBlocks.readLatestDue (now, heardRight) != block)
            heardRight = heardBlock;

        fillTransformInput (heardBlock.data(), heardRight.data());
    }

    showFrame (now);
}

void SpectrumComponent::collectHistory (int64_t block, double nowMs)
{
    const int size = transformSize();
    const auto needed = (int64_t) (size / fftSize);
    PresentationQueue<fftSize>::Values left {}, right {};

    for (auto index = juce::jmax (historyBlock + 1, block - needed + 1); index <= block; ++index)
    {
        // Gone (overwritten) or not heard (dropped by a restart of the output): skipped.
        if (! blocks.readDue (index, nowMs, left))
            continue;
        if (! rightBlocks.readDue (index, nowMs, right))
            right = left;

        std::copy (leftHistory.begin() + fftSize, leftHistory.end(), leftHistory.begin());
        std::copy (rightHistory.begin() + fftSize, rightHistory.end(), rightHistory.begin());
        std::copy (left.begin(), left.end(), leftHistory.end() - fftSize);
        std::copy (right.begin(), right.end(), rightHistory.end() - fftSize);
    }

    historyBlock = block;
}

void SpectrumComponent::fillTransformInput (const float* left, const float* right)
{
    const auto size = (size_t) transformSize();
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    std::fill (rightBuffer.begin(), rightBuffer.end(), 0.0f);

    using Channel = Options::Channel;
    if (options.channel == Channel::left)
    {
        std::copy (left, left + size, fftBuffer.begin());
        return;
    }

    for (size_t i = 0; i < size; ++i)
    {
        const float l = left[i], r = right[i];
        fftBuffer[i] = options.channel == Channel::right  ? r
                       : options.channel == Channel::mid  ? 0.5f * (l + r)
                       : options.channel == Channel::side ? 0.5f * (l - r)
                                                          : l;
        if (options.channel == Channel::both)
            rightBuffer[i] = r;
    }
}

void SpectrumComponent::showFrame (double nowMs)
{
    const auto elapsedMs = lastFrameMs > 0.0 ? juce::jmax (0.0, nowMs - lastFrameMs) : 0.0;
    lastFrameMs = nowMs;

    const auto previousLevels = spectrumLevels;
    const auto previousPeaks = peakLevels;
    computeSpectrum (elapsedMs);

    if (options.spectrogram)
    {
        if (spectrogramMoved)
            repaint (spectrumArea.getSmallestIntegerContainer() - getPosition());
        return;
    }

    // With an option on, markers and another axis move: the whole area is drawn again.
    if (! options.isDefault())
    {
        if (spectrumLevels != previousLevels || peakLevels != previousPeaks)
            repaint (spectrumArea.getSmallestIntegerContainer() - getPosition());
        return;
    }

    // The bars show nothing but the levels: unchanged levels, unchanged pixels
    // (silence while stopped keeps them all at 0), and only what the changed bars
    // cover differently is painted and sent to the screen again.
    if (spectrumLevels != previousLevels)
        repaint (areaChangedBetween (previousLevels, spectrumLevels) - getPosition());
}

juce::Rectangle<int> SpectrumComponent::areaChangedBetween (const Levels& before, const Levels& after) const
{
    const auto whole = spectrumArea.getSmallestIntegerContainer();
    const auto inRange = [] (int level)
    { return level >= 0 && level <= 100; };
    juce::Rectangle<float> changed;

    for (size_t i = 0; i < (size_t) numPoints; ++i)
    {
        if (before[i] == after[i])
            continue;

        // A bar taller than the area is not drawn from the image: the whole area goes.
        if (! inRange (before[i]) || ! inRange (after[i]))
            return whole;

        // The rows between the old and the new top; an empty bar's top is the bottom.
        const auto a = barRectangle (i, before[i]), b = barRectangle (i, after[i]);
        const auto top = juce::jmin (a.getY(), b.getY());
        const juce::Rectangle<float> band { a.getX(), top, a.getWidth(), juce::jmax (a.getY(), b.getY()) - top };
        changed = changed.isEmpty() ? band : changed.getUnion (band);
    }

    // A pixel of margin for the antialiased edges of fractional tops and sides.
    return changed.getSmallestIntegerContainer().expanded (1).getIntersection (whole);
}

void SpectrumComponent::transform()
{
    const auto size = (size_t) transformSize();
    window->multiplyWithWindowingTable (fftBuffer.data(), size);
    fft->performFrequencyOnlyForwardTransform (fftBuffer.data(), false);

    if (options.channel != Options::Channel::both)
        return;

    // Both channels: their powers averaged bin by bin.
    window->multiplyWithWindowingTable (rightBuffer.data(), size);
    fft->performFrequencyOnlyForwardTransform (rightBuffer.data(), false);
    for (size_t i = 0; i <= size / 2; ++i)
        fftBuffer[i] = std::sqrt (0.5f * (fftBuffer[i] * fftBuffer[i] + rightBuffer[i] * rightBuffer[i]));
}

void SpectrumComponent::computeSpectrum (double elapsedMs)
{
    transform();

    if (! options.isDefault())
    {
        computeWithOptions (elapsedMs);
        return;
    }

    for (size_t i = 0; i < (size_t) numPoints; ++i)
        spectrumLevels[i] = levelOfGain (gainOf (fftBuffer[(size_t) binIndex[i]]));
}

float SpectrumComponent::gainOf (float magnitude) const noexcept
{
    // The transform sums its size's windowed samples: this brings a bin back to the scale
    // of one sample (at 1,024 points, 0.0009765625 exactly, as it always was).
    return std::max (1e-9f, magnitude) * (1.0f / (float) transformSize());
}

int SpectrumComponent::levelOfGain (float gain) noexcept
{
    // Levels from -100 dB to 0 dB become bar heights of 0 to 100 (percent of the area).
    return (int) std::roundf (juce::Decibels::gainToDecibels (gain, -100.0f)) + 100;
}

void SpectrumComponent::setOptions (const Options& newOptions)
{
    options = newOptions;
    if (std::find (transformSizes.begin(), transformSizes.end(), options.points) == transformSizes.end())
        options.points = fftSize;
    prepareTransform();
    fillSlopeGains();
    peakLevels.fill (0.0f);
    std::fill (averagedPower.begin(), averagedPower.end(), 0.0f);
    averagePrimed = false;
    // Made when first shown, gone with it; it starts black.
    if (options.spectrogram != scrollImage.isValid())
    {
        scrollImage = options.spectrogram ? juce::Image (juce::Image::RGB, (int) spectrumArea.getWidth(), numPoints, true)
                                          : juce::Image();
        blackColumnsAtRight = scrollImage.getWidth();
    }
    repaint (spectrumArea.getSmallestIntegerContainer() - getPosition());
}

double SpectrumComponent::positionOf (double hz) const noexcept
{
    if (options.axis == Options::Axis::logarithmic)
        return logPositionOf (hz);

    return hz / logHighHz;
}

double SpectrumComponent::frequencyAt (double position) const noexcept
{
    if (options.axis == Options::Axis::logarithmic)
        return logFrequencyAt (position);

    return position * logHighHz;
}

float SpectrumComponent::logBarMagnitude (int index) const noexcept
{
    const double binHz = binRate.load() / (double) transformSize();
    if (! (binHz > 0.0))
        return 0.0f;

    const double low = logFrequencyAt ((double) index / numPoints);
    const double high = logFrequencyAt ((double) (index + 1) / numPoints);
    const int nyquistBin = transformSize() / 2;

    // Bins above half the rate hold only the mirror image: nothing to show there.
    const int firstBin = (int) std::ceil (low / binHz);
    const int lastBin = juce::jmin ((int) std::ceil (high / binHz) - 1, nyquistBin);
    if (firstBin > nyquistBin)
        return 0.0f;

    if (firstBin <= lastBin)
        return options.level == Options::Level::dbfs
                   ? peakBetween (low / binHz, high / binHz)
                   : *std::max_element (fftBuffer.begin() + firstBin, fftBuffer.begin() + lastBin + 1);

    // The window's main lobe is close to a parabola in dB: through the three nearest bins
    // it peaks within a few hundredths of a bin of a tone's frequency.
    const double centre = std::sqrt (low * high) / binHz;
    const int k = juce::jlimit (1, nyquistBin - 1, (int) std::round (centre));
    const auto db = [this] (int bin)
    { return 20.0 * std::log10 (std::max (1e-9, (double) fftBuffer[(size_t) bin])); };
    const double before = db (k - 1), at = db (k), after = db (k + 1);
    const double d = centre - k;
    const double level = at + 0.5 * d * (after - before) + 0.5 * d * d * (after - 2.0 * at + before);
    return (float) std::pow (10.0, level / 20.0);
}

void SpectrumComponent::fillSlopeGains()
{
    // Each bar is tilted by its centre frequency's octaves from 1 kHz.
    for (int i = 0; i < numPoints; ++i)
    {
        const double centreHz = options.axis == Options::Axis::logarithmic
                                    ? std::sqrt (logFrequencyAt ((double) i / numPoints) * logFrequencyAt ((double) (i + 1) / numPoints))
                                    : (i + 0.5) * logHighHz / numPoints;
        const double db = (double) options.slopeDbPerOctave * std::log2 (centreHz / 1000.0);
        slopeGains[(size_t) i] = (float) std::pow (10.0, db / 20.0);
    }
}

void SpectrumComponent::parabolaPeak (int k, double& db, double& atBin) const noexcept
{
    const auto dbOf = [this] (int bin)
    { return 20.0 * std::log10 (std::max (1e-9, (double) fftBuffer[(size_t) bin])); };
    const double before = dbOf (k - 1), at = dbOf (k), after = dbOf (k + 1);
    const double curve = before - 2.0 * at + after;
    const double offset = curve < 0.0 ? juce::jlimit (-0.5, 0.5, 0.5 * (before - after) / curve) : 0.0;
    db = at - 0.25 * (before - after) * offset;
    atBin = k + offset;
}

float SpectrumComponent::peakBetween (double fromBin, double toBin) const noexcept
{
    const int nyquistBin = transformSize() / 2;
    const int first = juce::jmax (0, (int) std::ceil (fromBin));
    const int last = juce::jmin ((int) std::ceil (toBin) - 1, nyquistBin);
    float highest = 0.0f;

    for (int k = first; k <= last; ++k)
        highest = std::max (highest, fftBuffer[(size_t) k]);

    // A tone's peak lies between its two highest bins, perhaps just outside the span.
    for (int k = juce::jmax (1, first - 1); k <= juce::jmin (nyquistBin - 1, last + 1); ++k)
    {
        if (fftBuffer[(size_t) k] < fftBuffer[(size_t) k - 1] || fftBuffer[(size_t) k] < fftBuffer[(size_t) k + 1])
            continue;

        double db = 0.0, atBin = 0.0;
        parabolaPeak (k, db, atBin);
        if (atBin >= fromBin && atBin < toBin)
            highest = std::max (highest, (float) std::pow (10.0, db / 20.0));
    }

    return highest;
}

float SpectrumComponent::linearBarPeak (int index) const noexcept
{
    const double binHz = binRate.load() / (double) transformSize();
    if (! (binHz > 0.0))
        return 0.0f;

    const double barHz = logHighHz / numPoints;
    return peakBetween (index * barHz / binHz, (index + 1) * barHz / binHz);
}

void SpectrumComponent::computeWithOptions (double elapsedMs)
{
    const bool logarithmic = options.axis == Options::Axis::logarithmic;
    const bool dbfs = options.level == Options::Level::dbfs;
    const double seconds = options.averaging == Options::Averaging::shortTerm  ? shortAveragingSeconds
                           : options.averaging == Options::Averaging::longTerm ? longAveragingSeconds
                                                                               : 0.0;
    // The first frame after a change is taken whole: there is nothing yet to average with.
    const float weight = seconds > 0.0 && averagePrimed ? (float) (1.0 - std::exp (-elapsedMs / (1000.0 * seconds))) : 1.0f;
    const float fall = peakFallDbPerSecond * (float) elapsedMs / 1000.0f;

    // Power is averaged bin by bin, not decibels, and before a bar takes the highest of
    // its bins: a steady tone in noise reads its own level, and a bar over many bins of
    // noise reads their level, not the highest of their moment-to-moment peaks.
    if (seconds > 0.0)
    {
        const auto bins = (size_t) transformSize() / 2 + 1;
        const bool fresh = averagedPower.size() != bins;
        if (fresh)
            averagedPower.assign (bins, 0.0f);
        const float w = fresh ? 1.0f : weight;
        for (size_t k = 0; k < bins; ++k)
        {
            averagedPower[k] += (fftBuffer[k] * fftBuffer[k] - averagedPower[k]) * w;
            fftBuffer[k] = std::sqrt (averagedPower[k]);
        }
    }

    for (size_t i = 0; i < (size_t) numPoints; ++i)
    {
        const float magnitude = logarithmic ? logBarMagnitude ((int) i)
                                : dbfs      ? linearBarPeak ((int) i)
                                            : fftBuffer[(size_t) binIndex[i]];
        // A sine's energy is split between its positive and negative frequencies: twice
        // its bin's share is its amplitude.
        const float gain = gainOf (magnitude) * (dbfs ? 2.0f : 1.0f) * slopeGains[i];
        spectrumLevels[i] = levelOfGain (gain);

        peakLevels[i] = options.peakHold ? std::max ((float) spectrumLevels[i], peakLevels[i] - fall) : 0.0f;
        peakLevels[i] = std::max (0.0f, peakLevels[i]);
    }

    averagePrimed = true;
    spectrogramMoved = options.spectrogram && scrollSpectrogram();
}

void SpectrumComponent::drawPeakMarkers (juce::Graphics& g) const
{
    g.setColour (juce::Colour (0xffd8d8d8));
    const auto areaHeight = spectrumArea.getHeight();

    for (size_t i = 0; i < (size_t) numPoints; ++i)
    {
        if (peakLevels[i] < 1.0f)
            continue;

        // A two-unit line whose top is where a bar of the peak's level would end.
        const float top = spectrumArea.getBottom() - std::min (peakLevels[i], 100.0f) * areaHeight / 100.0f;
        g.fillRect (juce::Rectangle<float> ((float) i * barStep + spectrumArea.getX(), top, barStep * 0.8f, 2.0f)
                        .getIntersection (spectrumArea));
    }
}

void SpectrumComponent::drawSpectrogramMarks (juce::Graphics& g) const
{
    // Frequency runs up the area here, where the panel's labels have it across: the marks
    // go inside, by the left edge, with the colour scale under the title.
    const bool logarithmic = options.axis == Options::Axis::logarithmic;
    const auto marks = logarithmic ? std::vector<int> { 50, 100, 200, 500, 1000, 2000, 5000, 10000 }
                                   : std::vector<int> { 2500, 5000, 7500, 10000, 12500, 15000, 17500 };
    g.setFont (juce::Font (juce::FontOptions (10.0f)));
    for (const int hz : marks)
    {
        const float y = spectrumArea.getBottom() - (float) positionOf (hz) * spectrumArea.getHeight();
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.fillRect (spectrumArea.getX(), y, 4.0f, 1.0f);
        const auto text = hz >= 1000 ? juce::String (hz / 1000.0, hz % 1000 == 0 ? 0 : 1) + "k" : juce::String (hz);
        g.drawText (text + (hz == marks.front() ? " Hz" : ""), juce::Rectangle<float> (spectrumArea.getX() + 6.0f, y - 6.0f, 60.0f, 12.0f),
                    juce::Justification::centredLeft, false);
    }
    SpectrogramColours::drawScale (g, juce::Rectangle<int> ((int) spectrumArea.getRight() - 150, (int) spectrumArea.getY() + 22, 146, 18));
}

bool SpectrumComponent::scrollSpectrogram()
{
    if (! scrollImage.isValid())
        return false;

    // A level of 0 is the floor, -100 dB or less: nothing shows there.
    bool black = true;
    for (auto level : spectrumLevels)
        black = black && level <= 0;

    const int width = scrollImage.getWidth(), height = scrollImage.getHeight();
    if (black && blackColumnsAtRight >= width)
        return false;
    blackColumnsAtRight = black ? blackColumnsAtRight + 1 : 0;

    scrollImage.moveImageSection (0, 0, 1, 0, width - 1, height);
    const juce::Image::BitmapData pixels (scrollImage, width - 1, 0, 1, height, juce::Image::BitmapData::writeOnly);
    for (int i = 0; i < numPoints; ++i)
    {
        const int level = spectrumLevels[(size_t) i];
        const auto cell = level <= 0 ? (uint8_t) 0 : SpectrogramColours::levelOf ((double) level - 100.0);
        pixels.setPixelColour (0, height - 1 - i, SpectrogramColours::of (cell));
    }
    return true;
}

void SpectrumComponent::drawSpectrum (juce::Graphics& g) const
{
    if (options.spectrogram && scrollImage.isValid())
    {
        // Each point's row and each frame's column whole, as the bars are.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (scrollImage, spectrumArea);
        drawSpectrogramMarks (g);
        return;
    }

    drawBars (g);

    if (options.peakHold)
        drawPeakMarkers (g);
}

void SpectrumComponent::drawBars (juce::Graphics& g) const
{
    // At one pixel per unit the bars are drawn once per change of levels into an image of
    // the area and blitted; otherwise they are filled with the gradient directly.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f && renderBars())
    {
        g.drawImageAt (barsImage, (int) spectrumArea.getX(), (int) spectrumArea.getY());
        return;
    }

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (spectrumArea);
    g.setGradientFill (barGradient (spectrumArea));

    for (size_t i = 0; i < (size_t) numPoints; ++i)
        if (const auto bar = barRectangle (i); ! bar.isEmpty())
            g.fillRect (bar);
}

juce::Rectangle<float> SpectrumComponent::barRectangle (size_t i) const
{
    return barRectangle (i, spectrumLevels[i]);
}

juce::Rectangle<float> SpectrumComponent::barRectangle (size_t i, int level) const
{
    const auto areaHeight = spectrumArea.getHeight();
    const float barHeight = (float) level * areaHeight / 100.0f;
    const float x = (float) i * barStep + spectrumArea.getX();
    return { x, spectrumArea.getY() + areaHeight - barHeight, barStep * 0.8f, barHeight };
}

bool SpectrumComponent::renderBars() const
{
    // Bars taller than the area reach above it, outside the image: those are filled directly.
    const auto origin = spectrumArea.getTopLeft();
    if (! barFill.isValid() || origin != origin.toInt().toFloat()
        || std::any_of (spectrumLevels.begin(), spectrumLevels.end(), [] (int level)
                        { return level < 0 || level > 100; }))
        return false;

    const bool fresh = ! barsImage.isValid();
    if (fresh)
        barsImage = juce::Image (juce::Image::RGB, barFill.getWidth(), barFill.getHeight(), true);
    else if (renderedLevels == spectrumLevels)
        return true;

    // The bars in the panel's coordinates; the image's top left is the area's.
    const auto barsOf = [this] (const Levels& levels)
    {
        std::vector<juce::Rectangle<float>> bars ((size_t) numPoints);
        for (size_t i = 0; i < (size_t) numPoints; ++i)
            bars[i] = barRectangle (i, levels[i]);
        return bars;
    };

    const auto now = barsOf (spectrumLevels);
    if (fresh)
        BarRasteriser::drawAll (barsImage, barFill, now, origin.toInt());
    else
        BarRasteriser::drawChanges (barsImage, barFill, barsOf (renderedLevels), now, origin.toInt());

    renderedLevels = spectrumLevels;
    return true;
}

int SpectrumComponent::barAt (float areaX) const noexcept
{
    return juce::jlimit (0, numPoints - 1, (int) std::floor (areaX / barStep));
}

juce::Rectangle<int> SpectrumComponent::barColumn (int index) const noexcept
{
    const auto bar = barRectangle ((size_t) juce::jlimit (0, numPoints - 1, index));
    const int left = (int) std::floor (bar.getX() - spectrumArea.getX());
    const int right = (int) std::ceil (bar.getRight() - spectrumArea.getX());
    return { left, 0, right - left, getHeight() };
}

juce::String SpectrumComponent::getReadoutAt (juce::Point<int> local) const
{
    // The pixel's centre, on the axis the bars are drawn on: 0 Hz at the left edge,
    // 20 kHz at the right.
    const float x = (float) local.x + 0.5f;
    const int bar = barAt (x);
    const double position = juce::jlimit (0.0, 1.0, (double) x / (double) spectrumArea.getWidth());
    // A linear bar reads the bin at its left edge; a logarithmic one spans a band,
    // named by its centre.
    const double barHz = options.axis == Options::Axis::logarithmic ? frequencyAt ((bar + 0.5) / numPoints)
                                                                    : frequencyAt ((double) bar / numPoints);

    const juce::String unit = options.level == Options::Level::dbfs ? " dBFS" : " dB";
    auto text = HoverReadout::formatFrequency (frequencyAt (position)) + "\nbar " + HoverReadout::formatFrequency (barHz)
                + ": " + juce::String (spectrumLevels[(size_t) bar] - 100) + unit;

    if (options.peakHold)
        text << "\npeak " << juce::roundToInt (peakLevels[(size_t) bar] - 100.0f) << unit;

    return text;
}
