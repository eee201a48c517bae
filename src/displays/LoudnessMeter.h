#pragma once

#include "timing/PresentationQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

/** The loudness of what leaves the chain, as broadcast meters read it (ITU-R BS.1770-4,
    EBU R 128): momentary (400 ms), short-term (3 s), integrated (gated, since the file
    was loaded or the last reset), loudness range (EBU Tech 3342) and the highest true
    peak. libebur128 measures; this decides what it is given.

    It is given what is heard, once. The audio thread hands each rendered block over
    (`push`), stamped with the moment it will be heard, through a lock-free FIFO that it
    never waits on. The message thread keeps the blocks until they are due and measures
    them then (`update`). A block rendered again before it is heard (a slider's change)
    or dropped unheard (Stop, a seek) comes back with the same or an earlier stamp; it
    replaces every kept block stamped at or after it, as the output replaced their sound.
    Blocks stamped 0 (no clock) are heard as they come.

    Message thread, except `push` (the audio thread, the one writer).
*/
class LoudnessMeter : public juce::Timer
{
public:
    /** LUFS, LU and dBTP; -infinity where nothing was heard to measure. */
    struct Reading
    {
        double momentary = -std::numeric_limits<double>::infinity();
        double shortTerm = -std::numeric_limits<double>::infinity();
        double integrated = -std::numeric_limits<double>::infinity();
        double range = -std::numeric_limits<double>::infinity();
        double truePeak = -std::numeric_limits<double>::infinity();
        // The highest momentary and short-term loudness since the load or the reset.
        double maxMomentary = -std::numeric_limits<double>::infinity();
        double maxShortTerm = -std::numeric_limits<double>::infinity();
        // Overs since then: each run of samples above full scale, and the true peak's
        // first rise past the ceiling.
        int overs = 0;
    };

    /** The true-peak ceiling an over is counted against, with or without a target. */
    static constexpr double ceilingDbtp = -1.0;
    /** How far from a target the integrated loudness is still on it. */
    static constexpr double onTargetLu = 1.0;

    /** Where a reading stands against a target (LUFS; none: nullopt), as the window
        colours it: the integrated loudness on or off the target, the true peak over the
        ceiling or not. */
    struct Standing
    {
        bool hasTarget = false, onTarget = false, overCeiling = false, over = false;
    };
    static Standing standingOf (const Reading& reading, std::optional<double> targetLufs);

    LoudnessMeter();
    ~LoudnessMeter() override;

    /** Message thread, while nothing pushes: two channels at `sampleRate`, with room in the
        FIFO for `fifoSeconds` of sound. Forgets everything measured. */
    void prepare (double sampleRate, double fifoSeconds = defaultFifoSeconds);

    /** Audio thread: the first two channels of a block that leaves the chain, heard at
        `presentationMs` (juce::Time::getMillisecondCounterHiRes; 0: as it comes). Never
        waits or allocates; a block that finds the FIFO full is dropped and counted. */
    void push (const juce::AudioBuffer<float>& block, double presentationMs) noexcept;

    /** Measures every kept block heard by `nowMs`. Once nothing more comes for
        silenceAfterMs after the last block heard (the output paused at the end of a file
        or after Stop), what is heard is silence: up to silenceSeconds of it are measured
        as time passes, so that every figure comes to what silence gives, the short-term
        included, instead of keeping part of the last sound. */
    void update (double nowMs);

    static constexpr double silenceAfterMs = 250.0;
    // The short-term window, and a little: it then holds nothing but silence.
    static constexpr double silenceSeconds = 3.2;

    /** What was measured up to the last update. */
    Reading getReading() const;

    /** Forgets everything measured: the integrated loudness, range and true peak start
        again from what is heard next. */
    void reset();

    /** The momentary and short-term loudness (LUFS, -infinity for silence) every
        historyStepSeconds of sound heard, oldest first, over the last historySeconds. */
    struct HistoryPoint
    {
        double momentary, shortTerm;
    };
    const std::deque<HistoryPoint>& getHistory() const noexcept;
    /** How many points the history was given since the last reset: it moves on when
        this does. */
    int64_t getHistoryPushed() const noexcept;

    static constexpr double historyStepSeconds = 0.1, historySeconds = 120.0;

    /** The reading as readout lines: "Momentary -23.0 LUFS", ... One decimal. A figure
        with nothing to measure reads "no signal yet" until something was heard above the
        gate, "no signal" after. With a target the integrated loudness says how far it is:
        "Integrated -21.7 LUFS (+1.3 LU)". */
    static juce::StringArray describe (const Reading& reading, std::optional<double> targetLufs = std::nullopt);

    /** The maxima and the overs as readout lines: "Max momentary -12.0 LUFS",
        "Max short-term ...", "Overs 2" ("Overs none" before any). */
    static juce::StringArray describeMaxima (const Reading& reading);

    // EBU R 128's absolute gate, below which a loudness counts as silence.
    static constexpr double absoluteGateLufs = -70.0;
    // The level meters' floor.
    static constexpr double peakFloorDb = -100.0;

    /** Blocks the FIFO had no room for since the last prepare (the message thread stalled). */
    int getNumDropped() const noexcept { return dropped.load(); }

    /** How often the kept blocks are measured while no one asks (`update`): often enough
        that the FIFO never fills, and a multiple of the displays' 40-ms tick, whose
        wake-ups it shares once restarted with them. */
    static constexpr int updateIntervalMs = 5 * displayTickMs;
    // Five times what arrives between two updates; each second of room costs 0.35 MB at
    // 44.1 kHz, resident for as long as the file is loaded.
    static constexpr double defaultFifoSeconds = 1.0;

private:
    struct Header
    {
        double presentationMs;
        int numFrames;
        bool silent; // its frames are all zero and take no room in the FIFO
    };

    struct Kept
    {
        double presentationMs;
        std::vector<float> interleaved;
    };

    struct State;

    void timerCallback() override;
    void drain();
    void measure (const Kept& block);
    void measureSilenceUntil (double nowMs);
    void takePoint();
    void writeFrames (const float* left, const float* right, int numFrames) noexcept;
    void recycle (Kept& block);

    double sampleRate = 0.0;

    // The FIFO: interleaved stereo frames, and one header per block written after its frames.
    juce::AbstractFifo frameFifo { 1 };
    std::vector<float> frames;
    juce::AbstractFifo headerFifo { 1 };
    std::vector<Header> headers;
    std::atomic<int> dropped { 0 };

    std::deque<Kept> kept; // drained, not yet heard, in stamp order
    // Buffers of measured or replaced blocks, for the next ones: draining allocates only
    // until the queue's worth of blocks is in circulation.
    std::vector<std::vector<float>> spare;
    std::unique_ptr<State> state;
    // When the last block measured ends, and how much silence was measured after it.
    double lastHeardEndMs = 0.0, silenceMeasuredMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};
