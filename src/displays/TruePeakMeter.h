#pragma once

#include <array>
#include <cstddef>
#include <vector>

/** The highest true peak of two channels since the last reset, as ITU-R BS.1770-4
    (Annex 2) measures it: each channel oversampled 4 times below 96 kHz, twice below
    192 kHz, not at all above, by a polyphase interpolator, and the largest magnitude of
    what it gives and of the samples themselves.

    The interpolator is libebur128's: the same 49 taps of a Hann-windowed sinc, the same
    zero-filled start. libebur128 runs it in double precision with a wrapped index for
    every tap and takes 73 % of its time for it; here it runs in single precision over
    whole chunks, one vectorised multiply-add per tap, about six times as fast, and reads
    the same peaks to about 1e-7 of full scale.

    A chunk whose loudest input, times the most the interpolator can make of it, stays
    below the peak so far cannot raise it, and is not interpolated: once a piece has
    peaked, most of what follows costs a search for its largest sample.

    One thread (the loudness's, the message thread); allocates only in `prepare`.
*/
class TruePeakMeter
{
public:
    static constexpr int numChannels = 2;
    static constexpr int numTaps = 49;

    /** Forgets every peak and the interpolator's history. */
    void prepare (double sampleRate);
    void reset();

    /** Interleaved stereo frames. */
    void process (const float* interleaved, int numFrames) noexcept;

    /** The highest peak of either channel so far, as a gain (0 before anything). */
    float getPeak() const noexcept;
    float getPeak (int channel) const noexcept { return peaks[(std::size_t) channel]; }

    int getOversampling() const noexcept { return factor; }

private:
    struct Tap
    {
        int delay;
        float coefficient;
    };

    void processChunk (const float* interleaved, int numFrames) noexcept;
    /** The largest magnitude the interpolator gives over a chunk (its history before it). */
    float interpolatedPeak (const float* chunk, int numFrames) noexcept;

    static constexpr int chunkFrames = 256;

    int factor = 1;
    int maxDelay = 0;
    // The most any phase can give for inputs within +-1: the sum of its taps' magnitudes.
    float interpolatorGain = 1.0f;
    // Per output phase but the first (which is the sample itself): its taps.
    std::vector<std::vector<Tap>> phases;
    // Per channel: the last maxDelay samples, then the chunk being measured.
    std::array<std::vector<float>, numChannels> lines;
    std::vector<float> sum;
    std::array<float, numChannels> peaks {};
};
