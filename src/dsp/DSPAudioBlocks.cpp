#include "DSPAudioBlocks.h"

DSPAudioBlocks::DSPAudioBlocks (juce::AudioTransportSource* input)
    : inputSource (input)
{
}

void DSPAudioBlocks::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // No lock: the source player never pulls a source while preparing it.
    inputSource->prepareToPlay (samplesPerBlockExpected, sampleRate);

    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = (juce::uint32) samplesPerBlockExpected;
    spec.numChannels = 2;
    processor.prepare (spec);

    spectrum.fillBinIndex (sampleRate);

    for (auto* meter : { &peakMeterLeft, &peakMeterRight })
    {
        meter->levelSmoother.reset (sampleRate, (double) 0.1f);
        meter->levelSmoother.setCurrentAndTargetValue (-100.0f);
    }

    for (auto* meter : { &rmsMeterLeft, &rmsMeterRight })
    {
        meter->levelSmoother.reset (sampleRate, (double) 0.5f);
        meter->levelSmoother.setCurrentAndTargetValue (-100.0f);
    }

    correlationMeter.correlationSmoother.reset (sampleRate, (double) 0.3f);
    correlationMeter.correlationSmoother.setCurrentAndTargetValue (1.0f);
}

void DSPAudioBlocks::releaseResources()
{
    inputSource->releaseResources();
}

void DSPAudioBlocks::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    if (bufferToFill.buffer == nullptr)
        return;

    inputSource->getNextAudioBlock (bufferToFill);

    juce::dsp::AudioBlock<float> block (*bufferToFill.buffer, (size_t) bufferToFill.startSample);

    const juce::ScopedLock sl (lock);

    process (juce::dsp::ProcessContextReplacing<float> (block));

    spectrum.getNextAudioBlock (bufferToFill);

    peakMeterLeft.updateLevel (bufferToFill, LevelMeterComponent::LevelType::peak, 0);
    peakMeterRight.updateLevel (bufferToFill, LevelMeterComponent::LevelType::peak, 1);
    rmsMeterLeft.updateLevel (bufferToFill, LevelMeterComponent::LevelType::rms, 0);
    rmsMeterRight.updateLevel (bufferToFill, LevelMeterComponent::LevelType::rms, 1);

    correlationMeter.updateCorrelation (*bufferToFill.buffer);
}

void DSPAudioBlocks::setVolume (float gain)
{
    const juce::ScopedLock sl (lock);
    processor.volume.setGainLinear (juce::jlimit (0.0f, 1.0f, gain));
}

void DSPAudioBlocks::setLowPassCutoff (float hz)
{
    const juce::ScopedLock sl (lock);

    if (hz < 1.0f)
        return;

    processor.setLowPassCutoff (hz);
}

void DSPAudioBlocks::setStereoWidth (float width)
{
    const juce::ScopedLock sl (lock);
    processor.stereoWidth = width;
}
