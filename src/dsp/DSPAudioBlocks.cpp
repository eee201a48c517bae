#include "DSPAudioBlocks.h"

DSPAudioBlocks::DSPAudioBlocks (juce::AudioTransportSource* input)
    : inputSource (input)
{
}

void DSPAudioBlocks::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // No lock: the source player never pulls a source while preparing it.
    if (inputSource != nullptr)
        inputSource->prepareToPlay (samplesPerBlockExpected, sampleRate);

    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = (juce::uint32) samplesPerBlockExpected;
    spec.numChannels = 2;
    processor.prepare (spec);

    spectrum.fillBinIndex (sampleRate);

    // Each display keeps what the output may hold ahead of what is heard.
    spectrum.prepareHandOver (sampleRate);
    for (auto* meter : { &peakMeterLeft, &peakMeterRight, &rmsMeterLeft, &rmsMeterRight })
        meter->prepareHandOver (sampleRate, samplesPerBlockExpected);
    correlationMeter.prepareHandOver (sampleRate, samplesPerBlockExpected);
    heardPositions.reset (PresentationQueue<1>::capacityFor (sampleRate, samplesPerBlockExpected));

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
    if (inputSource != nullptr)
        inputSource->releaseResources();
}

void DSPAudioBlocks::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    if (bufferToFill.buffer == nullptr)
        return;

    // Taken before the transport is looked at: detachInput clears it under this lock, so
    // a block never pulls a transport that is being deleted.
    const juce::ScopedLock sl (lock);

    if (inputSource == nullptr || inputHeld.load())
    {
        bufferToFill.clearActiveBufferRegion();
        return;
    }

    const double presentationMs = clock != nullptr ? clock->getBlockPresentationMs() : 0.0;
    // JUCE's read-ahead asserts when asked the position of a source without samples.
    const auto position = inputSource->getTotalLength() > 0 ? (float) inputSource->getCurrentPosition() : 0.0f;

    inputSource->getNextAudioBlock (bufferToFill);

    // Exactly the block asked for: a host may hand over part of a larger buffer. A view
    // of it (the buffer's own channel pointers, no allocation) keeps the taps' whole-buffer
    // measurements inside it.
    auto& buffer = *bufferToFill.buffer;
    const int start = juce::jlimit (0, buffer.getNumSamples(), bufferToFill.startSample);
    const int length = juce::jlimit (0, buffer.getNumSamples() - start, bufferToFill.numSamples);
    juce::AudioBuffer<float> range (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
    const juce::AudioSourceChannelInfo rangeInfo (range);

    juce::dsp::AudioBlock<float> block (range);

    process (juce::dsp::ProcessContextReplacing<float> (block));

    // After the chain, so that nothing of its filters' tails sounds either.
    if (outputMuted.load())
        block.clear();

    spectrum.setBlockPresentationTime (presentationMs);
    spectrum.getNextAudioBlock (rangeInfo);

    peakMeterLeft.updateLevel (rangeInfo, LevelMeterComponent::LevelType::peak, 0, presentationMs);
    peakMeterRight.updateLevel (rangeInfo, LevelMeterComponent::LevelType::peak, 1, presentationMs);
    rmsMeterLeft.updateLevel (rangeInfo, LevelMeterComponent::LevelType::rms, 0, presentationMs);
    rmsMeterRight.updateLevel (rangeInfo, LevelMeterComponent::LevelType::rms, 1, presentationMs);

    correlationMeter.updateCorrelation (range, presentationMs);

    heardPositions.push (presentationMs, { outputMuted.load() ? mutedPosition.load() : position });
}

void DSPAudioBlocks::detachInput()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (lock);
    inputSource = nullptr;
}

void DSPAudioBlocks::setVolume (float gain)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (lock);
    processor.volume.setGainLinear (juce::jlimit (0.0f, 1.0f, gain));
}

void DSPAudioBlocks::setLowPassCutoff (float hz)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (lock);

    if (hz < 1.0f)
        return;

    processor.setLowPassCutoff (hz);
}

void DSPAudioBlocks::setStereoWidth (float width)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (lock);
    processor.stereoWidth = width;
}
