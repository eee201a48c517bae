#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The blocks the hub rendered last, as they came in (before the chain), with the
    settings the chain processed each with: what it takes to render them again with
    other settings, or to bring the chain's filters back to where they were.

    Prepared on the message thread while nothing renders; added to and read by the
    render thread only. Fixed storage: adding never allocates, the oldest block goes.
*/
class ChainHistory
{
public:
    struct Settings
    {
        float volume = 1.0f;
        float cutoffHz = 20000.0f;
        float width = 1.0f;
    };

    struct Block
    {
        double presentationMs = 0.0;
        float position = 0.0f; // the transport's, in seconds, at the block's start
        bool muted = false; // rendered as silence after the chain
        bool bypassed = false; // no input: silence, not processed and not shown
        int numSamples = 0;
        Settings settings;
    };

    /** Room for `capacity` blocks of up to `maxBlockSize` samples in two channels. */
    void prepare (int capacity, int maxBlockSize);

    /** Keeps `block` and a copy of the two channels of `input` (which holds its samples).
        A block longer than prepared for empties the history instead: what came before
        it can no longer be rendered again in order. */
    void add (const juce::AudioBuffer<float>& input, const Block& block) noexcept;

    int size() const noexcept { return count; }

    /** Block `index`, counted from the oldest held (0) to the newest (size() - 1). */
    Block& block (int index) noexcept { return blocks[(size_t) slotOf (index)]; }
    const Block& block (int index) const noexcept { return blocks[(size_t) slotOf (index)]; }

    /** Copies block `index`'s input into the first channels of `destination`. */
    void copyInput (int index, juce::AudioBuffer<float>& destination) const noexcept;

private:
    int slotOf (int index) const noexcept { return (next - count + index + capacityBlocks) % capacityBlocks; }

    juce::AudioBuffer<float> samples; // slot after slot, maxSamples each
    std::vector<Block> blocks;
    int capacityBlocks = 0;
    int maxSamples = 0;
    int next = 0;
    int count = 0;
};
