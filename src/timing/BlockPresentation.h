#pragma once

#include <cstdint>

/** When the block being rendered will be heard: what a source pulled by the output asks
    while it renders, whichever output pulls it.

    Audio thread, while the source is being pulled.
*/
class BlockPresentation
{
public:
    virtual ~BlockPresentation() = default;

    /** When the block's first sample will be heard, in ms on
        juce::Time::getMillisecondCounterHiRes's clock. */
    virtual double getBlockPresentationMs() const noexcept = 0;

    /** Host time in ns (CLOCK_MONOTONIC, as the devices give it) to that clock. */
    static double hostTimeToMs (uint64_t hostTimeNs) noexcept { return (double) hostTimeNs * 1.0e-6; }
};
