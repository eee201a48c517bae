#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

/** The displays' tick: each display shows what is heard every this many ms, 25 times a
    second, all of them in one wake-up of the message thread. */
constexpr int displayTickMs = 40;

/** Message thread: the moment a display's tick shows. A result stays on screen for one
    tick of the displays' 40 ms timers, and reaches the screen a couple of ms after the
    tick (the window paints what a round of timers asked for before the loop sleeps
    again), so the tick shows what is heard half a tick and a repaint from now: on screen
    from 20 ms before its sound to 20 ms after, instead of 0 to 40 after. */
inline double momentShownAtThisTickMs() noexcept
{
    constexpr double halfATickMs = displayTickMs / 2.0, repaintMs = 2.0;
    return juce::Time::getMillisecondCounterHiRes() + halfATickMs + repaintMs;
}

/** Results measured on the audio thread, each stamped with the moment its sound will
    be heard, for a display to show at that moment rather than when it was measured.

    One writer (the audio thread) pushes; one reader (a display's timer on the message
    thread) asks for the newest result that is due. The writer never waits and never
    allocates: when the reader falls behind, the oldest results are overwritten, and a
    read that finds its slot being overwritten says so instead of returning a torn result.

    A restart of the output (Stop, a seek) drops the audio still queued, whose results
    were stamped in the future; the results measured after it are pushed later but
    stamped earlier. Searching from the newest push backwards for the first result that
    is due therefore skips the dropped ones without being told about them.

    `width` floats per result; stamps are in milliseconds of
    juce::Time::getMillisecondCounterHiRes().
*/
template <size_t width>
class PresentationQueue
{
public:
    using Values = std::array<float, width>;

    PresentationQueue() = default;

    /** Message thread, while nothing pushes: room for `capacity` results, all dropped. */
    void reset (int capacity)
    {
        numSlots = (size_t) juce::jmax (2, capacity);
        slots = std::make_unique<Slot[]> (numSlots);
        pushed.store (0, std::memory_order_release);
    }

    int getCapacity() const noexcept { return (int) numSlots; }

    /** How much the output may hold ahead of what is heard: the server's queue and
        the latency of a hardware sink it feeds. */
    static constexpr double leadSeconds = 3.0;

    /** Room for `leadSeconds` of results pushed every `samplesPerResult` samples. */
    static int capacityFor (double sampleRate, int samplesPerResult)
    {
        return (int) std::ceil (leadSeconds * juce::jmax (1.0, sampleRate) / juce::jmax (16, samplesPerResult)) + 4;
    }

    /** Audio thread (the one writer). Does nothing before reset. */
    void push (double presentationMs, const Values& values) noexcept
    {
        if (slots == nullptr)
            return;

        const auto index = pushed.load (std::memory_order_relaxed);
        auto& slot = slots[index % numSlots];

        // Odd while the slot is being written: a reader that sees it, or sees the
        // sequence change under it, drops what it read.
        slot.sequence.store (2 * index + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        slot.stamp.store (presentationMs, std::memory_order_relaxed);
        for (size_t i = 0; i < width; ++i)
            slot.values[i].store (values[i], std::memory_order_relaxed);

        slot.sequence.store (2 * index + 2, std::memory_order_release);
        pushed.store (index + 1, std::memory_order_release);
    }

    /** Message thread (the one reader): the newest result due at `nowMs`, searching
        back from the last push. Returns its number (results are numbered from 0 in
        push order since the last reset), or -1 if none is due or it was overwritten
        while being read. */
    int64_t readLatestDue (double nowMs, Values& out) const noexcept
    {
        return read (nowMs, out, true);
    }

    /** Message thread (the one reader): result number `index`, if it is still held and
        due at `nowMs`; false if it is not (not pushed yet, overwritten, or not due). */
    bool readDue (int64_t index, double nowMs, Values& out) const noexcept
    {
        if (slots == nullptr || index < 0)
            return false;

        const auto newest = pushed.load (std::memory_order_acquire);
        if ((uint64_t) index >= newest || newest - (uint64_t) index > numSlots)
            return false;

        const auto& slot = slots[(size_t) index % numSlots];
        const auto expected = 2 * (uint64_t) index + 2;
        if (slot.sequence.load (std::memory_order_acquire) != expected || slot.stamp.load (std::memory_order_relaxed) > nowMs)
            return false;

        for (size_t i = 0; i < width; ++i)
            out[i] = slot.values[i].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);
        return slot.sequence.load (std::memory_order_relaxed) == expected;
    }

    /** How many results were pushed since the last reset: the number the next one gets. */
    int64_t getNumPushed() const noexcept { return (int64_t) pushed.load (std::memory_order_acquire); }

    /** The last result pushed, due or not: what was measured most recently. */
    int64_t readNewest (Values& out) const noexcept
    {
        return read (0.0, out, false);
    }

private:
    struct Slot
    {
        std::atomic<uint64_t> sequence { 0 };
        std::atomic<double> stamp { 0.0 };
        std::array<std::atomic<float>, width> values {};
    };

    int64_t read (double nowMs, Values& out, bool onlyDue) const noexcept
    {
        if (slots == nullptr)
            return -1;

        const auto newest = pushed.load (std::memory_order_acquire);

        for (auto index = newest; index > 0 && newest - index < numSlots; --index)
        {
            const auto& slot = slots[(index - 1) % numSlots];
            const auto expected = 2 * (index - 1) + 2;

            if (slot.sequence.load (std::memory_order_acquire) != expected)
                return -1; // overwritten: everything older is gone too

            if (onlyDue && slot.stamp.load (std::memory_order_relaxed) > nowMs)
                continue;

            for (size_t i = 0; i < width; ++i)
                out[i] = slot.values[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);
            return slot.sequence.load (std::memory_order_relaxed) == expected ? (int64_t) index - 1 : -1;
        }

        return -1;
    }

    std::unique_ptr<Slot[]> slots;
    size_t numSlots = 0;
    std::atomic<uint64_t> pushed { 0 };

    JUCE_DECLARE_NON_COPYABLE (PresentationQueue)
};
