/*
 * Drives the hub without an audio device and supplies the measures to judge its output by. Samples
 * flow from a copy of the signal through the memory source and the transport into the hub, and
 * leave it block by block. A plain filter loop gives the expected low-pass result, and the largest
 * sample difference tells how far the two are apart.
 */
#include "HubRig.h"

#include "dsp/LowPassCoefficients.h"

namespace lumetra::test
{
// The memory source refers to signalCopy instead of copying it again, so signalCopy must stay
// declared before it in the class.
HubRig::HubRig (const juce::AudioBuffer<float>& signal, double sampleRate, int blockSizeToUse)
    : blockSize (blockSizeToUse),
      numChannels (signal.getNumChannels()),
      signalCopy (signal),
      memory (signalCopy, false, false)
{
    transportSource.setSource (&memory);
    dsp = std::make_unique<DSPAudioBlocks> (&transportSource);
    dsp->prepareToPlay (blockSize, sampleRate);
    transportSource.start();
}

HubRig::~HubRig()
{
    // No stop(): with nobody pulling, it would wait a second for an audio callback.
    dsp->releaseResources();
    // The hub holds a pointer to the transport, so it goes first; then the transport lets go of
    // the memory source.
    dsp.reset();
    transportSource.setSource (nullptr);
}

void HubRig::pullBlock (juce::AudioBuffer<float>& block)
{
    dsp->getNextAudioBlock (juce::AudioSourceChannelInfo (block));
}

juce::AudioBuffer<float> HubRig::pull (int numSamples)
{
    juce::AudioBuffer<float> output (numChannels, numSamples);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    // Whole blocks are always pulled and the surplus is dropped. With 512-sample blocks, pull
    // (1000) copies 512 + 488 samples but advances the hub by 1024, so a following pull continues
    // 24 samples later.
    for (int done = 0; done < numSamples; done += blockSize)
    {
        pullBlock (block);
        const int n = juce::jmin (blockSize, numSamples - done);

        for (int c = 0; c < numChannels; ++c)
            output.copyFrom (c, done, block, c, 0, n);
    }

    return output;
}

juce::AudioBuffer<float> referenceLowPass (const juce::AudioBuffer<float>& input, float cutoffHz, float sampleRate)
{
    const auto k = computeLowPassCoefficients (cutoffHz, sampleRate);
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());

    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const double x = input.getSample (c, i);
            // Nothing is divided here, so the coefficients must already be normalised; k[3] is not
            // used.
            const double y = k[0] * x + k[1] * x1 + k[2] * x2 - k[4] * y1 - k[5] * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            output.setSample (c, i, (float) y);
        }
    }

    return output;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;

    // Only the overlap is compared, so buffers with no samples in common give 0.
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return worst;
}
} // namespace lumetra::test
