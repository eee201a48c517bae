/*
 * Checks the six values computeLowPassCoefficients returns for a second-order low-pass, laid out
 * as b0, b1, b2, a0, a1, a2. Fixed reference designs are compared within a small tolerance, while
 * two tests rebuild the formula in single precision and demand equality. Another takes a 20 kHz
 * cutoff at rates whose Nyquist limit is at or below it, and looks at the poles and at a running
 * JUCE filter.
 */
#include "dsp/LowPassCoefficients.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <complex>

namespace
{
struct Design
{
    float sampleRate, cutoff, b0, b1, a1, a2;
};

void PrintTo (const Design& d, std::ostream* os) { *os << d.sampleRate << " Hz, cutoff " << d.cutoff; }

class LowPassDesign : public ::testing::TestWithParam<Design>
{
};

TEST_P (LowPassDesign, MatchesTheKnownCoefficients)
{
    const auto d = GetParam();
    const auto k = computeLowPassCoefficients (d.cutoff, d.sampleRate);

    // b0 is below 1 in each row of the table, so the tolerance comes to 1.2e-6.
    EXPECT_NEAR (k[0], d.b0, 1e-6f * std::max (1.0f, std::abs (d.b0)) + 2e-7f);
    EXPECT_NEAR (k[1], d.b1, 2e-6f);
    EXPECT_EQ (k[2], k[0]);
    EXPECT_EQ (k[3], 1.0f);
    EXPECT_NEAR (k[4], d.a1, 2e-6f);
    EXPECT_NEAR (k[5], d.a2, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P (KnownRates, LowPassDesign,
                          ::testing::Values (Design { 48000.0f, 20000.0f, 0.689306f, 1.378612f, 1.279631f, 0.477593f },
                                             Design { 48000.0f, 1000.0f, 0.00391612f, 0.00783225f, -1.815342f, 0.831006f },
                                             Design { 44100.0f, 20000.0f, 0.813243f, 1.626486f, 1.591298f, 0.661674f }));

TEST (LowPassDesign, UsesTheProductsConstantsNotFullPrecisionPi)
{
    // With full-precision pi and Q the 48 kHz / 20 kHz design differs in the
    // sixth digit; ours must be the single-precision formula exactly.
    const float x = (20000.0f * 3.14159f) / 48000.0f;
    const float n = 1.0f / std::tan (x);
    const float q = 1.4142071f * n;
    // Float addition is not associative, so this grouping has to match the tested code for the
    // equality below to hold.
    const float c1 = 1.0f / ((q + 1.0f) + n * n);
    const auto k = computeLowPassCoefficients (20000.0f, 48000.0f);

    EXPECT_EQ (k[0], c1);
    EXPECT_EQ (k[5], ((1.0f - q) + n * n) * c1);
}

TEST (LowPassDesign, StaysStableWhenTheCutoffReachesNyquist)
{
    // Half of each rate is at most 20000. Unguarded, 32000 Hz gives tan (1.963) = -2.414, so n =
    // -0.414, q = -0.586 and a2 = 3.0, which puts a pole outside the unit circle.
    for (float rate : { 8000.0f, 16000.0f, 22050.0f, 32000.0f, 40000.0f })
    {
        SCOPED_TRACE (rate);
        const auto k = computeLowPassCoefficients (20000.0f, rate);
        const float a1 = k[4], a2 = k[5];

        // Poles of z^2 + a1 z + a2 inside the unit circle.
        const std::complex<double> disc = std::sqrt (std::complex<double> (a1 * a1 - 4.0 * a2));
        EXPECT_LT (std::abs ((-(double) a1 + disc) / 2.0), 1.0);
        EXPECT_LT (std::abs ((-(double) a1 - disc) / 2.0), 1.0);

        juce::dsp::IIR::Filter<float> filter (new juce::dsp::IIR::Coefficients<float> (k));
        float tail = 0.0f;

        for (int i = 0; i < 200000; ++i)
        {
            const float y = filter.processSample (i == 0 ? 1.0f : 0.0f);
            // std::max (tail, NaN) returns tail, so without this a NaN would slip past the final
            // check on tail.
            ASSERT_TRUE (std::isfinite (y));

            if (i >= 199000)
                tail = std::max (tail, std::abs (y));
        }

        EXPECT_LT (tail, 1e-6f);
    }
}

TEST (LowPassDesign, KeepsEveryCutoffBelowTheLimitUntouchedAtCommonRates)
{
    // The Nyquist guard must not change any design the slider reaches at 44.1 and 48 kHz.
    for (float rate : { 44100.0f, 48000.0f })
        for (float cutoff : { 1.0f, 1000.0f, 19999.0f, 20000.0f })
        {
            // Half of 44100 is 22050, above the highest cutoff here, so the plain formula applies.
            const float x = (cutoff * 3.14159f) / rate;
            const float n = 1.0f / std::tan (x);
            const float c1 = 1.0f / ((1.4142071f * n + 1.0f) + n * n);
            EXPECT_EQ (computeLowPassCoefficients (cutoff, rate)[0], c1) << rate << " " << cutoff;
        }
}
} // namespace
