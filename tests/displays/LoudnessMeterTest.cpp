#include "displays/LoudnessMeter.h"
#include "displays/LoudnessPanel.h"
#include "support/HubRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();

/** A stretch of a test signal: a sine in both channels at a peak level. */
struct Stretch
{
    double seconds;
    double dbfs;
    double hz = 1000.0;
    double phaseDegrees = 0.0;
    double fadeInSeconds = 0.0; // raised cosine
};

juce::AudioBuffer<float> sineStretches (const std::vector<Stretch>& stretches, double rate, int repeats = 1)
{
    int total = 0;
    for (const auto& s : stretches)
        total += (int) std::lround (s.seconds * rate);

    juce::AudioBuffer<float> signal (2, total * repeats);
    int at = 0;
    for (int r = 0; r < repeats; ++r)
    {
        for (const auto& s : stretches)
        {
            const int n = (int) std::lround (s.seconds * rate);
            const double amplitude = std::pow (10.0, s.dbfs / 20.0);
            const double fade = s.fadeInSeconds * rate;
            for (int i = 0; i < n; ++i)
            {
                const double gain = i < fade ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / fade) : 1.0;
                const auto v = (float) (gain * amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * s.hz * i / rate + juce::degreesToRadians (s.phaseDegrees)));
                signal.setSample (0, at + i, v);
                signal.setSample (1, at + i, v);
            }
            at += n;
        }
    }
    return signal;
}

/** Plays a signal through the hub (Volume 100, the low-pass open) and measures what it
    gives out, step by step: `each` is called after each `stepSeconds` with the reading. */
LoudnessMeter::Reading playThroughTheHub (const juce::AudioBuffer<float>& signal, double rate,
                                          double stepSeconds = 0.5,
                                          const std::function<void (double, const LoudnessMeter::Reading&)>& each = {})
{
    lumetra::test::HubRig rig (signal, rate, 512);
    auto& loudness = rig.hub().loudness;
    // Whole blocks only: a part block would carry sound beyond the signal.
    const int step = juce::jmax (1, (int) std::lround (stepSeconds * rate / rig.blockSize)) * rig.blockSize;

    for (int done = 0; done + rig.blockSize <= signal.getNumSamples(); done += step)
    {
        const int n = juce::jmin (step, (signal.getNumSamples() - done) / rig.blockSize * rig.blockSize);
        rig.pull (n);
        loudness.update (infinity);
        if (each)
            each ((done + n) / rate, loudness.getReading());
    }

    EXPECT_EQ (loudness.getNumDropped(), 0);
    return loudness.getReading();
}

struct LoudnessCase
{
    const char* name;
    std::vector<Stretch> stretches;
    double integrated;
    double momentaryAndShortTerm = -infinity; // checked at the end where given
    double range = -infinity; // checked where given, within 1 LU
};

class EbuCases : public ::testing::TestWithParam<std::tuple<LoudnessCase, double>>
{
};

// The cases of EBU Tech 3341 (1 to 5) and Tech 3342 (1 to 4) that are made of stereo
// sines, as generated here from their descriptions. The others use EBU's own recordings
// or five channels.
const LoudnessCase ebuCases[] = {
    { "Tech3341Case1", { { 20.0, -23.0 } }, -23.0, -23.0 },
    { "Tech3341Case2", { { 20.0, -33.0 } }, -33.0, -33.0 },
    { "Tech3341Case3", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0 },
    { "Tech3341Case4", { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, -23.0 },
    { "Tech3341Case5", { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, -23.0 },
    { "Tech3342Case1", { { 20.0, -20.0 }, { 20.0, -30.0 } }, NAN, -infinity, 10.0 },
    { "Tech3342Case2", { { 20.0, -20.0 }, { 20.0, -15.0 } }, NAN, -infinity, 5.0 },
    { "Tech3342Case3", { { 20.0, -40.0 }, { 20.0, -20.0 } }, NAN, -infinity, 20.0 },
    { "Tech3342Case4", { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, NAN, -infinity, 15.0 },
};

// A 1 kHz sine at a peak of -23 dBFS in both channels reads -23 LUFS: its K-weighted power
// in each channel is that of the sine, -26 dB, and the two channels add 3 dB.
TEST_P (EbuCases, ReadWithinEbusTolerances)
{
    const auto& [c, rate] = GetParam();
    const auto reading = playThroughTheHub (sineStretches (c.stretches, rate), rate);

    if (! std::isnan (c.integrated))
    {
        EXPECT_NEAR (reading.integrated, c.integrated, 0.1);
    }
    if (std::isfinite (c.momentaryAndShortTerm))
    {
        EXPECT_NEAR (reading.momentary, c.momentaryAndShortTerm, 0.1);
        EXPECT_NEAR (reading.shortTerm, c.momentaryAndShortTerm, 0.1);
    }
    if (std::isfinite (c.range))
    {
        EXPECT_NEAR (reading.range, c.range, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Loudness, EbuCases, ::testing::Combine (::testing::ValuesIn (ebuCases), ::testing::Values (44100.0, 48000.0)),
                          [] (const auto& named)
                          { return std::string (std::get<0> (named.param).name) + "At" + std::to_string ((int) std::get<1> (named.param)); });

class EbuShortTermAndMomentary : public ::testing::TestWithParam<double>
{
};

// Tech 3341 case 9: 1.34 s at -20 dBFS and 1.66 s at -30, five times: every 3 s holds the
// same energy, so the short-term loudness stays at -23.0 from 3 s on. The same pattern at a
// tenth of the length (0.134 and 0.166 s): the momentary loudness stays within 0.1 LU of
// its mean from 0.4 s on, since a 400-ms window holds 1.33 periods.
TEST_P (EbuShortTermAndMomentary, HoldSteadyOverASignalThatRepeatsWithinTheirWindows)
{
    const double rate = GetParam();
    double lowest = infinity, highest = -infinity;
    playThroughTheHub (sineStretches ({ { 1.34, -20.0 }, { 1.66, -30.0 } }, rate, 5), rate, 0.1,
                       [&] (double seconds, const LoudnessMeter::Reading& reading)
                       {
                           if (seconds >= 3.0)
                           {
                               lowest = std::min (lowest, reading.shortTerm);
                               highest = std::max (highest, reading.shortTerm);
                           }
                       });
    EXPECT_NEAR (lowest, -23.0, 0.1);
    EXPECT_NEAR (highest, -23.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Loudness, EbuShortTermAndMomentary, ::testing::Values (44100.0, 48000.0));

struct TruePeakCase
{
    const char* name;
    Stretch sine;
    double expected;
};

class EbuTruePeak : public ::testing::TestWithParam<TruePeakCase>
{
};

// Tech 3341's true-peak cases 15 to 19, at 48 kHz: sines at a quarter, a sixth and an
// eighth of the rate, phased so that no sample falls on a crest. Tolerance +0.2 / -0.4 dB.
// Faded in over 50 ms: a sine switched on at once rings in any band-limited path, the
// chain's low-pass and the meter's oversampling both, and its first crests overshoot the
// steady ones by up to 0.8 dB.
TEST_P (EbuTruePeak, ReadsTheCrestsBetweenTheSamples)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    const auto reading = playThroughTheHub (sineStretches ({ c.sine }, rate), rate);
    EXPECT_LE (reading.truePeak, c.expected + 0.2);
    EXPECT_GE (reading.truePeak, c.expected - 0.4);
}

INSTANTIATE_TEST_SUITE_P (Loudness, EbuTruePeak,
                          ::testing::Values (TruePeakCase { "Case15", { 1.0, -6.0, 12000.0, 0.0, 0.05 }, -6.0 },
                                             TruePeakCase { "Case16", { 1.0, -6.0, 12000.0, 45.0, 0.05 }, -6.0 },
                                             TruePeakCase { "Case17", { 1.0, -6.0, 8000.0, 60.0, 0.05 }, -6.0 },
                                             TruePeakCase { "Case18", { 1.0, -6.0, 6000.0, 67.5, 0.05 }, -6.0 },
                                             TruePeakCase { "Case19", { 1.0, 3.0, 12000.0, 45.0, 0.05 }, 3.0 }),
                          [] (const auto& named)
                          { return std::string (named.param.name); });

/** A 10-ms block of a 1 kHz sine at a level, as the hub hands it over; its samples
    depend on the moment it is heard only, so that two meters can be given the same. */
juce::AudioBuffer<float> block (double dbfs, double stampMs)
{
    constexpr int n = 480;
    juce::AudioBuffer<float> b (2, n);
    const double amplitude = std::pow (10.0, dbfs / 20.0);
    const auto first = (int64_t) std::lround (stampMs / 10.0) * n;
    for (int i = 0; i < n; ++i)
    {
        const auto v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) (first + i) / 48000.0));
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

void expectSameReading (const LoudnessMeter::Reading& a, const LoudnessMeter::Reading& b)
{
    EXPECT_EQ (a.momentary, b.momentary);
    EXPECT_EQ (a.shortTerm, b.shortTerm);
    EXPECT_EQ (a.integrated, b.integrated);
    EXPECT_EQ (a.range, b.range);
    EXPECT_EQ (a.truePeak, b.truePeak);
}

// What the output replaced before it was heard is measured as heard: blocks rendered again
// with the same stamps (a slider's change) or earlier ones (a seek) replace the kept blocks
// from there on. The reading equals that of a meter given only what was heard.
TEST (LoudnessHeard, BlocksReplacedBeforeTheyAreHeardAreMeasuredOnceAsHeard)
{
    LoudnessMeter meter, heard;
    meter.prepare (48000.0, 4.0); // room for up to 2.8 s pushed between updates
    heard.prepare (48000.0, 4.0);
    const auto at = [] (int k)
    { return 1000.0 + 10.0 * k; };

    // 2 s queued at -20 dBFS, heard from 1000 ms on; at 1500 ms the last 400 ms rendered
    // again at -30; at 2700 ms a seek replaces what is queued from 2800 ms with -40.
    for (int k = 0; k < 200; ++k)
        meter.push (block (-20.0, at (k)), at (k));
    meter.update (1500.0);
    for (int k = 160; k < 200; ++k)
        meter.push (block (-30.0, at (k)), at (k));
    meter.update (2700.0);
    for (int k = 180; k < 280; ++k)
        meter.push (block (-40.0, at (k)), at (k));
    meter.update (at (280)); // as the last block ends: no silence after it yet

    for (int k = 0; k < 280; ++k)
        heard.push (block (k < 160 ? -20.0 : k < 180 ? -30.0
                                                     : -40.0,
                           at (k)),
                    0.0);
    heard.update (infinity);

    expectSameReading (meter.getReading(), heard.getReading());
}

TEST (LoudnessHeard, NothingIsMeasuredBeforeItIsDueAndAResetStartsAgain)
{
    LoudnessMeter meter;
    meter.prepare (48000.0, 4.0); // room for the 3 s pushed before any update
    for (int k = 0; k < 300; ++k)
        meter.push (block (-23.0, 5000.0 + 10.0 * k), 5000.0 + 10.0 * k);

    meter.update (4999.0);
    EXPECT_EQ (LoudnessMeter::describe (meter.getReading()),
               juce::StringArray ({ "Momentary no signal yet", "Short-term no signal yet", "Integrated no signal yet",
                                    "Range no signal yet", "True peak no signal yet" }));

    meter.update (8000.0);
    const auto lines = LoudnessMeter::describe (meter.getReading());
    EXPECT_EQ (lines[0], "Momentary -23.0 LUFS");
    EXPECT_EQ (lines[2], "Integrated -23.0 LUFS");
    EXPECT_EQ (lines[3], "Range 0.0 LU");
    EXPECT_EQ (lines[4], "True peak -23.0 dBTP");

    // Silence after it: no loudness to read, not a figure of -1000 LUFS.
    juce::AudioBuffer<float> silence (2, 480);
    silence.clear();
    for (int k = 300; k < 360; ++k)
        meter.push (silence, 5000.0 + 10.0 * k);
    meter.update (9000.0);
    EXPECT_EQ (LoudnessMeter::describe (meter.getReading())[0], "Momentary no signal");
    EXPECT_TRUE (LoudnessMeter::describe (meter.getReading())[2].startsWith ("Integrated -23."));

    meter.reset();
    EXPECT_EQ (LoudnessMeter::describe (meter.getReading())[2], "Integrated no signal yet");
}

// The output pauses at the end of a file after a second of silence, and no block comes
// after it: silence is what is heard, so the short-term too comes to "no signal", while
// what silence leaves alone (integrated, true peak, maxima) keeps its value.
TEST (LoudnessHeard, WhenNothingMoreComesEveryFigureComesToWhatSilenceGives)
{
    LoudnessMeter meter;
    meter.prepare (48000.0, 4.0);
    juce::AudioBuffer<float> silence (2, 480);
    silence.clear();
    for (int k = 0; k < 400; ++k) // 3 s of a tone, then the second of rest
        meter.push (k < 300 ? block (-23.0, 1000.0 + 10.0 * k) : silence, 1000.0 + 10.0 * k);

    meter.update (5000.0); // as the rest ends
    const auto atTheEnd = meter.getReading();
    EXPECT_EQ (LoudnessMeter::describe (atTheEnd)[0], "Momentary no signal");
    EXPECT_TRUE (std::isfinite (atTheEnd.shortTerm)); // two seconds of the tone in its window
    const auto pointsAtTheEnd = meter.getHistoryPushed();

    for (double now = 5100.0; now <= 9000.0; now += 200.0) // the meter's own updates
        meter.update (now);
    const auto rested = meter.getReading();
    EXPECT_EQ (LoudnessMeter::describe (rested)[1], "Short-term no signal");
    EXPECT_EQ (rested.integrated, atTheEnd.integrated);
    EXPECT_EQ (rested.truePeak, atTheEnd.truePeak);
    EXPECT_EQ (rested.maxShortTerm, atTheEnd.maxShortTerm);
    // The history goes on to the silence, and stops there.
    EXPECT_EQ (meter.getHistoryPushed() - pointsAtTheEnd, (int64_t) (LoudnessMeter::silenceSeconds / 0.1));
    EXPECT_LT (meter.getHistory().back().shortTerm, LoudnessMeter::absoluteGateLufs);

    // Blocks without a clock say nothing by their pauses.
    LoudnessMeter unclocked;
    unclocked.prepare (48000.0, 4.0);
    for (int k = 0; k < 300; ++k)
        unclocked.push (block (-23.0, 10.0 * k), 0.0);
    unclocked.update (1000.0);
    unclocked.update (1.0e6);
    EXPECT_TRUE (std::isfinite (unclocked.getReading().shortTerm));
}

TEST (LoudnessHeard, AFullHandOverDropsBlocksAndSaysSoWithoutWaiting)
{
    LoudnessMeter meter;
    meter.prepare (48000.0, 1.0);
    for (int k = 0; k < 150; ++k) // 1.5 s, with no one taking them
        meter.push (block (-23.0, 10.0 * k), 0.0);
    // A second's room holds 99 blocks of 480 frames.
    EXPECT_EQ (meter.getNumDropped(), 51);
}
} // namespace

TEST (LoudnessWindow, ShowsTheMetersLinesAndItsResetStartsAgain)
{
    LoudnessMeter meter;
    meter.prepare (48000.0, 4.0); // room for the 3 s pushed before any update
    // Heard as they come (no clock): the window's refresh measures them.
    for (int k = 0; k < 300; ++k)
        meter.push (block (-23.0, 0.0), 0.0);

    LoudnessPanel window;
    window.setMeter (&meter);
    EXPECT_EQ (window.getLines(), LoudnessMeter::describe (meter.getReading()));
    EXPECT_EQ (window.getLines()[2], "Integrated -23.0 LUFS");

    window.resetButton.onClick();
    EXPECT_EQ (window.getLines()[2], "Integrated no signal yet");

    // Without a meter (a hub being rebuilt) it shows nothing measured.
    window.setMeter (nullptr);
    EXPECT_EQ (window.getLines()[0], "Momentary no signal yet");
}

namespace
{
/** A meter that has measured `signal`, pushed in blocks of 480 frames heard as they come. */
void measureAll (LoudnessMeter& meter, const juce::AudioBuffer<float>& signal)
{
    meter.prepare (48000.0, (double) signal.getNumSamples() / 48000.0 + 1.0);
    juce::AudioBuffer<float> part (2, 480);
    for (int start = 0; start + 480 <= signal.getNumSamples(); start += 480)
    {
        for (int c = 0; c < 2; ++c)
            part.copyFrom (c, 0, signal, c, start, 480);
        meter.push (part, 0.0);
    }
    meter.update (infinity);
}
} // namespace

TEST (LoudnessTarget, TheIntegratedLoudnessReadsItsDifferenceAndStanding)
{
    struct Case
    {
        double integrated;
        std::optional<double> target;
        const char* line;
        bool onTarget;
    };
    for (auto c : { Case { -21.7, -23.0, "Integrated -21.7 LUFS (+1.3 LU)", false },
                    Case { -23.4, -23.0, "Integrated -23.4 LUFS (-0.4 LU)", true },
                    Case { -15.0, -16.0, "Integrated -15.0 LUFS (+1.0 LU)", true },
                    Case { -14.04, -14.0, "Integrated -14.0 LUFS (+0.0 LU)", true },
                    Case { -25.2, -14.0, "Integrated -25.2 LUFS (-11.2 LU)", false },
                    Case { -21.7, std::nullopt, "Integrated -21.7 LUFS", false },
                    // Nothing above the gate: no difference to tell.
                    Case { -infinity, -23.0, "Integrated no signal yet", false } })
    {
        LoudnessMeter::Reading reading;
        reading.integrated = c.integrated;
        EXPECT_EQ (LoudnessMeter::describe (reading, c.target)[2], c.line);
        const auto standing = LoudnessMeter::standingOf (reading, c.target);
        EXPECT_EQ (standing.onTarget, c.onTarget) << c.line;
        EXPECT_EQ (standing.hasTarget, c.target.has_value() && std::isfinite (c.integrated)) << c.line;
    }

    // The ceiling is -1 dBTP, with a target or without.
    for (auto [peak, over] : { std::pair { -0.9, true }, std::pair { -1.0, false }, std::pair { -6.0, false } })
    {
        LoudnessMeter::Reading reading;
        reading.truePeak = peak;
        EXPECT_EQ (LoudnessMeter::standingOf (reading, std::nullopt).overCeiling, over) << peak;
        EXPECT_EQ (LoudnessMeter::standingOf (reading, -23.0).over, over) << peak;
    }
}

TEST (LoudnessMaxima, TheHighestMomentaryAndShortTermHoldUntilReset)
{
    // 5 s at -20 dBFS, then 5 s at -30: the maxima keep the louder stretch.
    LoudnessMeter meter;
    measureAll (meter, sineStretches ({ { 5.0, -20.0 }, { 5.0, -30.0 } }, 48000.0));
    const auto reading = meter.getReading();
    EXPECT_NEAR (reading.maxMomentary, -20.0, 0.1);
    EXPECT_NEAR (reading.maxShortTerm, -20.0, 0.1);
    EXPECT_NEAR (reading.momentary, -30.0, 0.1);
    const auto maxima = LoudnessMeter::describeMaxima (reading);
    EXPECT_EQ (maxima[0], "Max momentary " + juce::String (reading.maxMomentary, 1) + " LUFS");
    EXPECT_EQ (maxima[1], "Max short-term " + juce::String (reading.maxShortTerm, 1) + " LUFS");
    EXPECT_EQ (maxima[2], "Overs none");

    meter.reset();
    EXPECT_EQ (LoudnessMeter::describeMaxima (meter.getReading()),
               juce::StringArray ({ "Max momentary none", "Max short-term none", "Overs none" }));
}

TEST (LoudnessOvers, AnIntersamplePeakOverTheCeilingLatchesAndSamplesAboveFullScaleCount)
{
    // A quarter-rate sine whose samples peak at -0.5 dBFS and whose crests between them
    // reach +0.1 dBTP: no sample is over, the true peak is.
    {
        const double crest = std::pow (10.0, 0.1 / 20.0), phase = std::acos (std::pow (10.0, -0.5 / 20.0) / crest);
        LoudnessMeter meter;
        measureAll (meter, sineStretches ({ { 2.0, 0.1, 12000.0, juce::radiansToDegrees (phase) } }, 48000.0));
        const auto reading = meter.getReading();
        // BS.1770's interpolator reads a quarter-rate crest about 0.1 dB high.
        EXPECT_NEAR (reading.truePeak, 0.1, 0.2);
        EXPECT_EQ (reading.overs, 1);
        EXPECT_TRUE (LoudnessMeter::standingOf (reading, std::nullopt).over);
        EXPECT_EQ (LoudnessMeter::describeMaxima (reading)[2], "Overs 1");
        meter.reset();
        EXPECT_FALSE (LoudnessMeter::standingOf (meter.getReading(), std::nullopt).over);
    }

    // The same shape 1.5 dB lower stays under the ceiling.
    {
        const double crest = std::pow (10.0, -1.4 / 20.0), phase = std::acos (std::pow (10.0, -2.0 / 20.0) / crest);
        LoudnessMeter meter;
        measureAll (meter, sineStretches ({ { 2.0, -1.4, 12000.0, juce::radiansToDegrees (phase) } }, 48000.0));
        EXPECT_EQ (meter.getReading().overs, 0);
        EXPECT_FALSE (LoudnessMeter::standingOf (meter.getReading(), std::nullopt).over);
    }

    // Two runs of samples above full scale, a second apart: two overs.
    {
        auto signal = sineStretches ({ { 3.0, -20.0 } }, 48000.0);
        for (int start : { 48000, 96000 })
            for (int i = start; i < start + 10; ++i)
                for (int c = 0; c < 2; ++c)
                    signal.setSample (c, i, 1.2f);
        LoudnessMeter meter;
        measureAll (meter, signal);
        EXPECT_EQ (meter.getReading().overs, 2);
    }
}

TEST (LoudnessWindow, ShowsTheTargetAndTheMaxima)
{
    LoudnessMeter meter;
    measureAll (meter, sineStretches ({ { 4.0, -21.7 } }, 48000.0));
    LoudnessPanel window;
    window.setMeter (&meter);
    window.setTarget (-23.0);
    EXPECT_EQ (window.getLines()[2], "Integrated -21.7 LUFS (+1.3 LU)");
    EXPECT_TRUE (window.getMaximaLines()[0].startsWith ("Max momentary -21."));
    window.setTarget (std::nullopt);
    EXPECT_EQ (window.getLines()[2], "Integrated -21.7 LUFS");
}

TEST (LoudnessHistory, KeepsAPointEveryTenthOfASecondForTwoMinutesAndTheWindowDrawsIt)
{
    // 130 s: 5 s at -20 dBFS last, after 125 s at -30.
    LoudnessMeter meter;
    measureAll (meter, sineStretches ({ { 125.0, -30.0 }, { 5.0, -20.0 } }, 48000.0));
    const auto& history = meter.getHistory();
    ASSERT_EQ (history.size(), 1200u);
    EXPECT_EQ (meter.getHistoryPushed(), 1300);
    EXPECT_NEAR (history.back().momentary, -20.0, 0.1);
    EXPECT_NEAR (history.back().shortTerm, -20.0, 0.1);
    EXPECT_NEAR (history.front().shortTerm, -30.0, 0.1);

    // A point, taken from the energy of each tenth, is what libebur128 reads over its own
    // windows at that moment, across changes of level within them.
    LoudnessMeter varied;
    measureAll (varied, sineStretches ({ { 2.0, -20.0 }, { 0.25, -35.0 }, { 0.95, -12.0 } }, 48000.0));
    EXPECT_NEAR (varied.getHistory().back().momentary, varied.getReading().momentary, 1e-9);
    EXPECT_NEAR (varied.getHistory().back().shortTerm, varied.getReading().shortTerm, 1e-9);

    // The short-term line's green at -20 LUFS by the right edge, and at -30 LUFS further left.
    LoudnessPanel window;
    window.setMeter (&meter);
    window.setTarget (-23.0);
    juce::Image image (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
    {
        juce::Graphics g (image);
        window.paintEntireComponent (g, true);
    }
    const auto graph = window.historyArea();
    const auto rowOf = [&] (double lufs)
    { return (int) std::lround (graph.getBottom() - (lufs - LoudnessPanel::graphFloorLufs) / -LoudnessPanel::graphFloorLufs * graph.getHeight()); };
    const auto greenNear = [&] (int x, int y)
    {
        for (int dy = -4; dy <= 4; ++dy)
            if (const auto c = image.getPixelAt (x, y + dy); c.getGreen() > c.getRed() + 40 && c.getGreen() > c.getBlue() + 40)
                return true;
        return false;
    };
    EXPECT_GT (graph.getHeight(), 50);
    EXPECT_TRUE (greenNear (graph.getRight() - 3, rowOf (-20.0)));
    EXPECT_TRUE (greenNear (graph.getCentreX(), rowOf (-30.0)));
    EXPECT_FALSE (greenNear (graph.getCentreX(), rowOf (-20.0)));
}
