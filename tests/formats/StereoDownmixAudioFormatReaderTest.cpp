// Files of more than two channels: every channel folded into stereo by its
// position, nothing clipping, and what reaches the device has each channel's tone
// on the side(s) its position says, at the level the matrix gives.
#include "formats/PlayerFormats.h"
#include "support/CaseName.h"
#include "support/PanelDriver.h"
#include "support/PulseTestDevice.h"

#include "formats/StereoDownmixAudioFormatReader.h"

#include <gtest/gtest.h>

using namespace lumetra::test;

namespace
{
constexpr float toneLevel = 0.2f;
constexpr float minus3dB = 0.70710678f;

/** Channel i carries a sine of frequencyOf (i): a whole number of periods in half a second. */
double frequencyOf (int channel) { return 300.0 + 200.0 * channel; }

/** Where each channel sits: L, R, C (both sides), l / r (a surround on that side), E (LFE). */
struct DownmixCase
{
    const char* name;
    const char* tool; // "sox" (which writes the default mask for the count), or "ffmpeg" declaring the layout
    const char* layout;
    const char* extension;
    const char* positions;
};

void PrintTo (const DownmixCase& c, std::ostream* os) { *os << c.name; }

const DownmixCase cases[] = {
    { "wav3", "sox", "", ".wav", "LRC" },
    { "wav4", "sox", "", ".wav", "LRlr" },
    { "wav5", "sox", "", ".wav", "LRClr" },
    { "wav6", "sox", "", ".wav", "LRCElr" },
    { "wav8", "sox", "", ".wav", "LRCElrlr" },
    { "flac3", "sox", "", ".flac", "LRC" },
    { "flac4", "sox", "", ".flac", "LRlr" },
    { "flac5", "sox", "", ".flac", "LRClr" },
    { "flac6", "sox", "", ".flac", "LRCElr" },
    { "flac8", "sox", "", ".flac", "LRCElrlr" },
    // Declared layouts: 4.0 is front left, right, centre and back centre, not quad.
    { "wavMask4point0", "ffmpeg", "4.0", ".wav", "LRCC" },
    { "wavMask7point1", "ffmpeg", "7.1", ".wav", "LRCElrlr" },
    // AIFF-C files declare theirs in a CHAN chunk: 4.0 and 6.0 (front centre, back
    // centre, sides) are not the usual order for their counts.
    { "aiffChan4point0", "ffmpeg", "4.0", ".aiff", "LRCC" },
    { "aiffChan6point0", "ffmpeg", "6.0", ".aiff", "LRCClr" },
    { "aiffChan5point1", "ffmpeg", "5.1", ".aiff", "LRCElr" },
};

/** The expected weights of each channel in left and right: the positions' gains,
    divided by the larger side's sum. */
std::vector<std::array<float, 2>> expectedWeights (const juce::String& positions)
{
    std::vector<std::array<float, 2>> w;
    for (auto p : positions)
    {
        switch (p)
        {
            case 'L':
                w.push_back ({ 1.0f, 0.0f });
                break;
            case 'R':
                w.push_back ({ 0.0f, 1.0f });
                break;
            case 'C':
                w.push_back ({ minus3dB, minus3dB });
                break;
            case 'l':
                w.push_back ({ minus3dB, 0.0f });
                break;
            case 'r':
                w.push_back ({ 0.0f, minus3dB });
                break;
            default:
                w.push_back ({ 0.0f, 0.0f });
                break;
        }
    }

    float sums[2] {};
    for (auto& x : w)
        for (int s = 0; s < 2; ++s)
            sums[s] += x[(size_t) s];
    const float scale = std::max ({ 1.0f, sums[0], sums[1] });
    for (auto& x : w)
        for (auto& v : x)
            v /= scale;
    return w;
}

juce::File makeFile (TempFolder& folder, const DownmixCase& c)
{
    const int channels = (int) std::strlen (c.positions);
    juce::StringArray sox { "sox", "-n", "-r", "44100", "-b", "16", "-c", juce::String (channels) };
    const auto soxOut = folder.file (juce::String (c.name) + (juce::String (c.tool) == "sox" ? c.extension : ".sox.wav"));
    sox.add (soxOut.getFullPathName());
    sox.addArray ({ "synth", "2.5" });
    for (int i = 0; i < channels; ++i)
        sox.addArray ({ "sine", juce::String ((int) frequencyOf (i)) });
    sox.addArray ({ "vol", juce::String (toneLevel) });
    if (runCommand (sox) != 0)
        return {};

    if (juce::String (c.tool) == "sox")
        return soxOut;

    const auto out = folder.file (juce::String (c.name) + c.extension);
    if (runCommand ({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", soxOut.getFullPathName(), "-af",
                      juce::String ("channelmap=channel_layout=") + c.layout, "-c:a",
                      juce::String (c.extension) == ".aiff" ? "pcm_s16be" : "pcm_s16le",
                      out.getFullPathName() })
        != 0)
        return {};
    return out;
}

std::unique_ptr<juce::AudioFormatReader> openFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    PlayerFormats::registerAll (formats);
    return PlayerFormats::createReaderFor (formats, file.createInputStream());
}
} // namespace

//==============================================================================
TEST (StereoDownmix, WeightsFollowThePositionsAndFullScaleEverywhereCannotClip)
{
    using S = juce::AudioChannelSet;
    const struct
    {
        juce::AudioChannelSet layout;
        const char* positions;
    } layouts[] = {
        { S::create5point1(), "LRCElr" },
        { S::create7point1(), "LRCElrlr" },
        { S::createLCR(), "LRC" },
        { S::quadraphonic(), "LRlr" },
    };

    for (const auto& l : layouts)
    {
        const auto weights = StereoDownmixAudioFormatReader::weightsFor (l.layout.getChannelTypes());
        const auto expected = expectedWeights (l.positions);
        ASSERT_EQ (weights.size(), expected.size()) << l.positions;
        float sums[2] {};
        for (size_t i = 0; i < weights.size(); ++i)
            for (size_t s = 0; s < 2; ++s)
            {
                EXPECT_NEAR (weights[i][s], expected[i][s], 1e-6f) << l.positions << " channel " << i;
                sums[s] += weights[i][s];
            }
        EXPECT_LE (std::max (sums[0], sums[1]), 1.0f + 1e-6f);
    }
}

TEST (StereoDownmix, ReadsTheMatrixOfTheFilesChannelsAnywhereInTheFile)
{
    TempFolder folder;
    const auto file = makeFile (folder, cases[3]);
    ASSERT_TRUE (file.existsAsFile());

    auto fileReader = openFile (file);
    ASSERT_NE (fileReader, nullptr);
    juce::AudioBuffer<float> channels ((int) fileReader->numChannels, (int) fileReader->lengthInSamples);
    fileReader->read (&channels, 0, channels.getNumSamples(), 0, true, true);

    StereoDownmixAudioFormatReader downmix (std::move (fileReader));
    EXPECT_EQ (downmix.numChannels, 2u);
    EXPECT_EQ (downmix.lengthInSamples, channels.getNumSamples());
    EXPECT_EQ (downmix.sampleRate, 44100.0);

    juce::AudioBuffer<float> expected (2, channels.getNumSamples());
    expected.clear();
    for (int c = 0; c < channels.getNumChannels(); ++c)
        for (int s = 0; s < 2; ++s)
            expected.addFrom (s, 0, channels, c, 0, channels.getNumSamples(), downmix.getWeights()[(size_t) c][(size_t) s]);

    // Longer than the reader's chunk, from odd places, and past the end.
    expectReadsAnywhereMatch (downmix, expected, 10000, 5);
}

//==============================================================================
class PulseDownmix : public ::testing::TestWithParam<DownmixCase>
{
protected:
    PulseTestDevice pulse;
    TempFolder folder;
};

TEST_P (PulseDownmix, EachChannelIsHeardOnItsSidesAtItsLevel)
{
    ASSERT_TRUE (pulse.isRunning());
    const auto& c = GetParam();
    const auto file = makeFile (folder, c);
    ASSERT_TRUE (file.existsAsFile()) << "the test file could not be made";

    PanelDriver user;
    ASSERT_TRUE (user.load (file));
    pulse.startRecording (6.0);
    pump (300);
    user.panel->playButtonClicked();
    const auto captured = pulse.finishRecording();

    const int start = firstSoundAt (captured);
    ASSERT_GE (start, 0) << "nothing was played";
    ASSERT_GT (captured.getNumSamples(), start + 44100);

    const auto weights = expectedWeights (c.positions);
    for (size_t channel = 0; channel < weights.size(); ++channel)
        for (int side = 0; side < 2; ++side)
            EXPECT_NEAR (amplitudeAt (captured, side, start + 11025, frequencyOf ((int) channel)),
                         toneLevel * weights[channel][(size_t) side], 0.004)
                << "channel " << channel << " (" << c.positions[channel] << ") on the " << (side == 0 ? "left" : "right");
}

INSTANTIATE_TEST_SUITE_P (Layouts, PulseDownmix, ::testing::ValuesIn (cases), CaseName());
