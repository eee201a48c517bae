#pragma once

#include <juce_dsp/juce_dsp.h>

/** The processing chain every played block runs through, in place:
    stereo width, then the low-pass, then volume.

    Wrapped by juce::dsp::ProcessorWrapper inside DSPAudioBlocks, which serialises
    parameter changes against process() with its own lock.
*/
struct DSPProcessBase
{
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    /** Rewrites the shared coefficients in place for a cutoff at currentSampleRate. */
    void setLowPassCutoff (float hz);

    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>> lowPassFilter;
    juce::dsp::Gain<float> volume;
    float currentSampleRate = 0.0f;
    float stereoWidth = 1.0f;
    // What the coefficients were last designed for.
    float lowPassCutoffHz = 20000.0f;

private:
    void applyStereoWidth (juce::dsp::AudioBlock<float>& block) const noexcept;

    // Filters exist only for the prepared channels; extra channels skip the filter.
    size_t preparedChannels = 0;
};
