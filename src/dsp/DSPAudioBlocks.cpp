#include "DSPAudioBlocks.h"

#include <cmath>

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

    const int blockSize = juce::jmax (1, samplesPerBlockExpected);
    warmUpBlocks = (int) std::ceil (warmUpSeconds * sampleRate / blockSize);
    history.prepare ((int) std::ceil (replayableSeconds * sampleRate / blockSize) + warmUpBlocks + 2, blockSize);
    warmUpBuffer.setSize (2, blockSize);
    replayNext = replayEnd = 0;

    // Each display keeps what the output may hold ahead of what is heard.
    spectrum.prepareHandOver (sampleRate);
    for (auto* meter : meterList)
        meter->prepareHandOver (sampleRate, samplesPerBlockExpected);
    correlationMeter.prepareHandOver (sampleRate, samplesPerBlockExpected);
    heardPositions.reset (PresentationQueue<1>::capacityFor (sampleRate, samplesPerBlockExpected));
    loudness.prepare (sampleRate);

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

std::vector<juce::Component*> DSPAudioBlocks::displays() noexcept
{
    std::vector<juce::Component*> all;
    visitDisplays ([&all] (juce::Component& display)
                   { all.push_back (&display); });
    return all;
}

std::vector<juce::Timer*> DSPAudioBlocks::displayTimers() noexcept
{
    std::vector<juce::Timer*> all;
    visitDisplays ([&all] (juce::Timer& display)
                   { all.push_back (&display); });
    all.push_back (&loudness);
    return all;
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

    // Exactly the block asked for: a host may hand over part of a larger buffer. A view
    // of it (the buffer's own channel pointers, no allocation) keeps the taps' whole-buffer
    // measurements inside it.
    auto& buffer = *bufferToFill.buffer;
    const int start = juce::jlimit (0, buffer.getNumSamples(), bufferToFill.startSample);
    const int length = juce::jlimit (0, buffer.getNumSamples() - start, bufferToFill.numSamples);
    // Made where the block is written: asking for the write pointers marks the buffer as
    // holding sound, which a transport's clearing would undo if it came after.
    const auto rangeOf = [&]
    { return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length); };

    const double presentationMs = clock != nullptr ? clock->getBlockPresentationMs() : 0.0;

    if (replayNext < replayEnd)
    {
        auto& again = history.block (replayNext);

        if (again.numSamples == length)
        {
            // What was pulled for this block before, as things stand now.
            auto range = rangeOf();
            history.copyInput (replayNext++, range);
            // As the output now has it: settings, and the time the block is heard.
            again.settings = currentSettings();
            again.presentationMs = presentationMs;

            if (again.bypassed)
            {
                range.clear();
                loudness.push (range, presentationMs);
                return;
            }

            juce::dsp::AudioBlock<float> block (range);
            process (juce::dsp::ProcessContextReplacing<float> (block));
            if (again.muted)
                block.clear();

            feedDisplays (range, presentationMs, again.position, again.muted);
            return;
        }

        // Not the blocks that were rendered: go on from the transport.
        cancelRenderAgain();
    }

    ChainHistory::Block kept;
    kept.presentationMs = presentationMs;
    kept.numSamples = length;
    kept.settings = currentSettings();

    if (inputSource == nullptr || inputHeld.load())
    {
        bufferToFill.clearActiveBufferRegion();
        kept.bypassed = true;
        history.add (buffer, kept); // not read: a bypassed block is kept as silence
        loudness.push (rangeOf(), presentationMs);
        return;
    }

    // JUCE's read-ahead asserts when asked the position of a source without samples.
    const auto position = inputSource->getTotalLength() > 0 ? (float) inputSource->getCurrentPosition() : 0.0f;

    inputSource->getNextAudioBlock (bufferToFill);

    kept.position = position;
    kept.muted = outputMuted.load();
    auto range = rangeOf();
    history.add (range, kept);

    juce::dsp::AudioBlock<float> block (range);

    process (juce::dsp::ProcessContextReplacing<float> (block));

    // After the chain, so that nothing of its filters' tails sounds either.
    if (kept.muted)
        block.clear();

    feedDisplays (range, presentationMs, position, kept.muted);
}

void DSPAudioBlocks::feedDisplays (const juce::AudioBuffer<float>& range, double presentationMs, float position,
                                   bool muted) noexcept
{
    const juce::AudioSourceChannelInfo rangeInfo (const_cast<juce::AudioBuffer<float>&> (range));

    spectrum.setBlockPresentationTime (presentationMs);
    spectrum.getNextAudioBlock (rangeInfo);

    peakMeterLeft.updateLevel (rangeInfo, LevelMeterComponent::LevelType::peak, 0, presentationMs);
    peakMeterRight.updateLevel (rangeInfo, LevelMeterComponent::LevelType::peak, 1, presentationMs);
    rmsMeterLeft.updateLevel (rangeInfo, LevelMeterComponent::LevelType::rms, 0, presentationMs);
    rmsMeterRight.updateLevel (rangeInfo, LevelMeterComponent::LevelType::rms, 1, presentationMs);

    correlationMeter.updateCorrelation (range, presentationMs);
    loudness.push (range, presentationMs);

    heardPositions.push (presentationMs, { muted ? mutedPosition.load() : position });
}

ChainHistory::Settings DSPAudioBlocks::currentSettings() const noexcept
{
    return { processor.volume.getGainLinear(), processor.lowPassCutoffHz, processor.stereoWidth };
}

void DSPAudioBlocks::applySettings (const ChainHistory::Settings& settings) noexcept
{
    processor.volume.setGainLinear (settings.volume);
    processor.stereoWidth = settings.width;

    // Designed only when it changes: the same cutoff gives the same coefficients.
    if (settings.cutoffHz != processor.lowPassCutoffHz)
        processor.setLowPassCutoff (settings.cutoffHz);
}

bool DSPAudioBlocks::renderAgain (double presentationMs, int numBlocks)
{
    const juce::ScopedLock sl (lock);

    const int first = history.size() - numBlocks;
    if (numBlocks <= 0 || first < 0 || std::abs (history.block (first).presentationMs - presentationMs) > 1.0e-3)
        return false;

    // The filters' state is not kept per block: rerunning what came before the first
    // block, from silence and with the settings each block had, brings it back.
    const auto now = currentSettings();
    processor.lowPassFilter.reset();

    for (int index = juce::jmax (0, first - warmUpBlocks); index < first; ++index)
    {
        const auto& held = history.block (index);
        if (held.bypassed)
            continue;

        juce::AudioBuffer<float> view (warmUpBuffer.getArrayOfWritePointers(), 2, 0, held.numSamples);
        history.copyInput (index, view);
        applySettings (held.settings);
        juce::dsp::AudioBlock<float> block (view);
        process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    applySettings (now);
    replayNext = first;
    replayEnd = history.size();
    return true;
}

void DSPAudioBlocks::cancelRenderAgain()
{
    replayNext = replayEnd = 0;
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
