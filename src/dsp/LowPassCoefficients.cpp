/*
 * Turns a cutoff and a sample rate into normalised biquad coefficients through the tangent of the
 * cutoff's angle.
 */
#include "LowPassCoefficients.h"

#include <algorithm>
#include <cmath>

std::array<float, 6> computeLowPassCoefficients (float cutoffHz, float sampleRate)
{
    constexpr float highestCutoffRatio = 0.49f;

    // At 32000 Hz the limit is 15680, so a cutoff of 20000 becomes 15680.
    if (sampleRate > 0.0f)
        cutoffHz = std::min (cutoffHz, highestCutoffRatio * sampleRate);

    const float x = (cutoffHz * 3.14159f) / sampleRate;
    const float n = 1.0f / std::tan (x);
    const float q = 1.4142071f * n;
    const float c1 = 1.0f / ((q + 1.0f) + n * n);

    // The b values add up to 4 * c1, as do 1 + a1 + a2, so a constant signal passes at gain 1.
    const float b0 = c1;
    const float b1 = c1 + c1;
    const float b2 = c1;
    const float a1 = (1.0f - n * n) * (c1 + c1);
    const float a2 = ((1.0f - q) + n * n) * c1;

    return { b0, b1, b2, 1.0f, a1, a2 };
}
