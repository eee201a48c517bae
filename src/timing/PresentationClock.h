#pragma once

#include <cstdint>

/** When each block written to the sound server will be heard.

    The server's own figure for that (its latency, interpolated between its reports)
    wanders: on PipeWire's PulseAudio server by up to 75 ms for the first seconds of a
    stream, while the sink takes the queue at its steady rate. So the clock counts
    frames from an anchor (a drop that replaced the server's queue, or the first block
    of a stream) and follows the server's figure only slowly, enough for a sink clock
    that runs apart from this machine's; a figure far off (sound lost to an underrun or
    a stall) is taken at once.

    Device thread only: prepared, anchored and advanced by the thread that writes.
*/
class PresentationClock
{
public:
    /** Forgets the anchor: the next block takes the server's figure as it is. */
    void prepare (double sampleRate, int blockSize);

    /** The next block written is heard at `firstHeardNs`, after `framesQueued` frames
        already written (a refill written in one go). */
    void anchor (uint64_t firstHeardNs, int64_t framesQueued);

    /** The next block's presentation time, given the server's figure for it, both on
        the monotonic clock in ns. Advances by a block. */
    uint64_t nextBlock (uint64_t serverFigureNs);

    // The server's figure is followed with this time constant (a sink clock 100 ppm
    // apart then lags by 3 ms), unless it is further off than farOffNs.
    static constexpr double followSeconds = 30.0;
    static constexpr int64_t farOffNs = 150'000'000;

private:
    double rate = 44100.0;
    int block = 512;
    bool anchored = false;
    double anchorNs = 0.0; // when frame 0 after the anchor is heard
    int64_t frames = 0; // frames written since the anchor
};
