/*
 * Times each block by counting frames from an anchor nudged toward the server's figure.
 */
#include "PresentationClock.h"

#include <cmath>

void PresentationClock::prepare (double sampleRate, int blockSize)
{
    rate = sampleRate;
    block = blockSize;
    anchored = false;
    frames = 0;
}

void PresentationClock::anchor (uint64_t firstHeardNs, int64_t framesQueued)
{
    anchored = true;
    anchorNs = (double) firstHeardNs;
    frames = framesQueued;
}

uint64_t PresentationClock::nextBlock (uint64_t serverFigureNs)
{
    const auto counted = [this]
    { return anchorNs + (double) frames * 1.0e9 / rate; };

    const double error = (double) serverFigureNs - counted();

    // A 10 ms error at 512 frames and 44100 Hz moves the anchor about 3.9 µs.
    if (! anchored || std::abs (error) > (double) farOffNs)
        anchor (serverFigureNs, 0);
    else
        anchorNs += error * ((double) block / rate) / followSeconds;

    // Read before frames advances, giving this block's start, not the next's.
    const auto heard = counted();
    frames += block;
    return (uint64_t) std::llround (heard);
}
