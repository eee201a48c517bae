#include "formats/OverviewAudioFormatReader.h"

#include <gtest/gtest.h>

namespace
{
/** A file of any claimed length whose samples are a function of their index: a
    ramp from -1 to 1 that restarts every `period` samples, the channels inverted in turn. */
class RampReader : public juce::AudioFormatReader
{
public:
    RampReader (juce::int64 length, unsigned int channels, double rate, juce::int64 rampPeriod)
        : juce::AudioFormatReader (nullptr, "ramp"),
          period (rampPeriod)
    {
        lengthInSamples = length;
        numChannels = channels;
        sampleRate = rate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    static float valueAt (juce::int64 i, int channel, juce::int64 period)
    {
        const auto v = -1.0f + 2.0f * (float) (i % period) / (float) (period - 1);
        return channel % 2 == 0 ? v : -v;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] =
                        start + i < lengthInSamples ? valueAt (start + i, c, period) : 0.0f;
        ++reads;
        return true;
    }

    juce::int64 period;
    int reads = 0;
};

struct Shape
{
    const char* name;
    juce::int64 length;
    unsigned int channels;
    double rate;
};

// A sample; a few ms; half a minute; a week of stereo (a 128 GB RF64 claims about this);
// a day of 64 channels.
const Shape shapes[] = {
    { "oneSample", 1, 2, 44100.0 },
    { "tenMilliseconds", 441, 2, 44100.0 },
    { "halfAMinute", 44100 * 30, 2, 44100.0 },
    { "aWeekOfStereo", 44100LL * 86400 * 7, 2, 44100.0 },
    { "aDayOf64Channels", 192000LL * 86400, 64, 192000.0 },
};

TEST (OverviewReader, ThePictureFitsItsBudgetAndHasAPointForEveryPixel)
{
    for (const auto& s : shapes)
    {
        SCOPED_TRACE (s.name);
        auto* file = new RampReader (s.length, s.channels, s.rate, 1000);
        OverviewAudioFormatReader overview { std::unique_ptr<juce::AudioFormatReader> (file) };

        const auto points = overview.lengthInSamples / OverviewAudioFormatReader::samplesPerPoint + 1;
        EXPECT_LE (points * 2 * (juce::int64) s.channels, OverviewAudioFormatReader::maxPictureBytes);
        EXPECT_NEAR ((double) overview.lengthInSamples / overview.sampleRate, (double) s.length / s.rate, 1.0 / overview.sampleRate + 1e-9);
        EXPECT_EQ (overview.numChannels, s.channels);

        // Wide enough for any overview, or else held whole: painting never reads the file.
        const auto readsBefore = file->reads;
        if (points < OverviewAudioFormatReader::minPoints)
        {
            juce::Range<float> levels[64];
            overview.readMaxLevels (0, 1, levels, (int) s.channels);
            EXPECT_EQ (file->reads, readsBefore);
        }
    }
}

TEST (OverviewReader, LevelsAreTheFilesOverTheSamplesAPointCovers)
{
    for (const auto& s : shapes)
    {
        SCOPED_TRACE (s.name);
        const juce::int64 period = 997;
        OverviewAudioFormatReader overview { std::make_unique<RampReader> (s.length, s.channels, s.rate, period) };
        const auto down = overview.getDownscale(), up = overview.getUpscale();

        // The first, a middle and the last point of the picture.
        const auto lastPoint = (overview.lengthInSamples - 1) / OverviewAudioFormatReader::samplesPerPoint;
        for (const auto point : { (juce::int64) 0, lastPoint / 2, lastPoint })
        {
            const auto start = point * OverviewAudioFormatReader::samplesPerPoint;
            juce::Range<float> levels[64];
            overview.readMaxLevels (start, OverviewAudioFormatReader::samplesPerPoint, levels, (int) s.channels);

            // The file's samples under it, by brute force (at most a few hundred thousand).
            const auto first = start * down / up;
            const auto end = juce::jmin (s.length, juce::jmax (first + 1, ((start + OverviewAudioFormatReader::samplesPerPoint) * down + up - 1) / up));
            for (int c = 0; c < (int) juce::jmin (2u, s.channels); ++c)
            {
                float lo = 2.0f, hi = -2.0f;
                for (auto i = first; i < end; ++i)
                {
                    lo = juce::jmin (lo, RampReader::valueAt (i, c, period));
                    hi = juce::jmax (hi, RampReader::valueAt (i, c, period));
                }
                EXPECT_FLOAT_EQ (levels[c].getStart(), lo) << "point " << point << " channel " << c;
                EXPECT_FLOAT_EQ (levels[c].getEnd(), hi) << "point " << point << " channel " << c;
            }
        }
    }
}
} // namespace
