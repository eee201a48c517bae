/*
 * Keeps the last blocks in a ring of equal slots: `blocks` holds each one's settings and `samples`
 * its audio under the same slot number, so `next` and `count` alone decide which slots are valid
 * and in what order they are read.
 */
#include "ChainHistory.h"

namespace
{
constexpr int numChannels = 2;
} // namespace

void ChainHistory::prepare (int capacity, int maxBlockSize)
{
    capacityBlocks = juce::jmax (1, capacity);
    maxSamples = juce::jmax (1, maxBlockSize);
    samples.setSize (numChannels, capacityBlocks * maxSamples);
    samples.clear();
    blocks.assign ((size_t) capacityBlocks, Block {});
    next = 0;
    count = 0;
}

void ChainHistory::add (const juce::AudioBuffer<float>& input, const Block& block) noexcept
{
    if (capacityBlocks == 0)
        return;

    if (block.numSamples > maxSamples || block.numSamples > input.getNumSamples())
    {
        // Only `count` needs resetting: slotOf works back from `next`, so filling can go on from
        // whichever slot comes next.
        count = 0;
        return;
    }

    // Slots have a fixed stride: with maxSamples 512, slot 3 starts at sample 1536 even if the
    // blocks before it were shorter.
    const int offset = next * maxSamples;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (channel < input.getNumChannels() && ! block.bypassed)
            samples.copyFrom (channel, offset, input, channel, 0, block.numSamples);
        else
            samples.clear (channel, offset, block.numSamples);
    }

    blocks[(size_t) next] = block;
    next = (next + 1) % capacityBlocks;
    count = juce::jmin (count + 1, capacityBlocks);
}

void ChainHistory::copyInput (int index, juce::AudioBuffer<float>& destination) const noexcept
{
    const auto& held = block (index);
    const int offset = slotOf (index) * maxSamples;
    const int n = juce::jmin (held.numSamples, destination.getNumSamples());

    for (int channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        if (channel < numChannels)
            destination.copyFrom (channel, 0, samples, channel, offset, n);
        else
            destination.clear (channel, 0, n);
    }
}
