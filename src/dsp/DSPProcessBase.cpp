/*
 * Changes the stereo width of a block, then filters and scales it, all in the block's own memory.
 * prepare must run before process: it builds the filters, notes how many channels they cover and
 * stores the rate that later cutoff changes are designed for.
 */
#include "DSPProcessBase.h"

#include "LowPassCoefficients.h"

void DSPProcessBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    currentSampleRate = (float) spec.sampleRate;
    // Cutoff and volume return to their defaults here, while stereoWidth keeps its value.
    lowPassCutoffHz = 20000.0f;
    *lowPassFilter.state = computeLowPassCoefficients (lowPassCutoffHz, (float) spec.sampleRate);
    lowPassFilter.prepare (spec);
    preparedChannels = spec.numChannels;
    volume.prepare (spec);
    volume.setGainLinear (1.0f);
}

void DSPProcessBase::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // A filter's tail decays into denormal numbers, which are slow to compute with on many
    // processors.
    const juce::ScopedNoDenormals noDenormals;

    auto& block = context.getOutputBlock();
    applyStereoWidth (block);

    if (block.getNumChannels() <= preparedChannels)
    {
        lowPassFilter.process (context);
    }
    else
    {
        auto filtered = block.getSubsetChannelBlock (0, preparedChannels);
        lowPassFilter.process (juce::dsp::ProcessContextReplacing<float> (filtered));
    }

    volume.process (context);
}

// Cutoff and coefficients stay as they are; only filter state, gain ramp and width start over.
void DSPProcessBase::reset()
{
    lowPassFilter.reset();
    volume.reset();
    stereoWidth = 1.0f;
}

void DSPProcessBase::setLowPassCutoff (float hz)
{
    // Kept in step with the coefficients, since DSPAudioBlocks::applySettings compares it to skip
    // a needless design.
    lowPassCutoffHz = hz;
    *lowPassFilter.state = computeLowPassCoefficients (hz, currentSampleRate);
}

void DSPProcessBase::applyStereoWidth (juce::dsp::AudioBlock<float>& block) const noexcept
{
    const auto numSamples = block.getNumSamples();

    if (block.getNumChannels() < 2 || numSamples == 0)
        return;

    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);
    const float width = stereoWidth;

    for (size_t i = 0; i < numSamples; ++i)
    {
        // Width 1 gives the input back and 0 gives mono. For left 1, right 0 and width 2, mid is
        // 0.5 and side 1, so the outputs are 1.5 and -0.5.
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = ((left[i] - right[i]) * 0.5f) * width;
        left[i] = side + mid;
        right[i] = mid - side;
    }
}
