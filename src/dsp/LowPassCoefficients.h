#pragma once

#include <array>

/** Designs the second-order low-pass (Q = 0.70711) of the Low Pass control.

    Returns b0, b1, b2, a0, a1, a2 in single precision, ready to be assigned into a
    juce::dsp::IIR::Coefficients<float>. The constants are the product's own
    (pi as 3.14159, 1/Q as 1.4142071) so that every rate designs the same filter
    bit for bit on every machine.

    The cutoff is limited to 0.49 x sampleRate: at a cutoff of half the sample rate
    or above the design's angle reaches pi/2 and the filter turns unstable (device
    rates of 40 kHz and below can meet that with the slider's 20 kHz). The limit
    lies above 20 kHz at 44.1 kHz and up, so those designs are untouched.
*/
std::array<float, 6> computeLowPassCoefficients (float cutoffHz, float sampleRate);
