#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

struct soxr;

/** The open file at the output's rate: a positionable source, counted in output samples,
    that converts its input (at the file's rate) with libsoxr at its very high quality.
    It sits beneath the transport's read-ahead, so the conversion runs on the read-ahead
    thread and the audio thread only copies what is ready.

    Where the rates match, the input passes through untouched: no converter in the path.

    A seek restarts the converter a little before the position asked for, on the grid
    where input and output samples fall together, and drops the output up to it: what
    follows a seek is sample for sample what continuous playback gives there, with
    the converter's delay taken out. Past the input's end it reads silence.

    Threads: prepareToPlay, releaseResources, setNextReadPosition and getNextAudioBlock
    run on the read-ahead thread, or on another while that thread is kept out (the
    read-ahead source removes its client before it prepares). getTotalLength and
    getNextReadPosition may be asked from any thread.
*/
class RateConvertingSource : public juce::PositionableAudioSource
{
public:
    /** Message thread. `outputRate` is the rate positions count in until prepareToPlay
        gives the device's. */
    RateConvertingSource (juce::PositionableAudioSource& input, double inputRate, double outputRate,
                          int numChannels = 2);
    ~RateConvertingSource() override;

    /** Whether this pair of rates is converted: usable rates at most `maxRatio` apart. */
    static bool canConvert (double inputRate, double outputRate);

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return false; }

    /** True while the rates differ and the converter is in the path. */
    bool isConverting() const noexcept { return resampler != nullptr; }
    double getOutputRate() const noexcept { return outputRate.load(); }

    /** Input samples a restart reads before the position asked for, at least: enough
        for the converter's filter to be full when the wanted output comes. */
    static constexpr int prerollSamples = 1024;

    /** Beyond this, a seek would convert seconds of audio only to drop them (a restart
        reads its preroll at the file's rate), and a file of a few hertz holds nothing
        audible: such files are refused (48 kHz takes files from 187.5 Hz to 12.3 MHz). */
    static constexpr double maxRatio = 256.0;

private:
    static constexpr size_t chunkFrames = 4096;

    struct SoxrDeleter
    {
        void operator() (soxr*) const noexcept;
    };

    void configure (double newOutputRate);
    void restart();
    size_t supplyInput (const float** data, size_t wanted);
    size_t convertInto (float* interleaved, size_t frames);

    juce::PositionableAudioSource& input;
    const double inputRate;
    std::atomic<double> outputRate; // read by the message thread while a prepare may set it
    const int numChannels;
    const juce::int64 inputLength;

    std::unique_ptr<soxr, SoxrDeleter> resampler;
    juce::int64 inputStep = 1, outputStep = 1; // the grid: inputStep in ↔ outputStep out
    juce::int64 restartBlocksBack = 0;
    size_t inputPerPull = chunkFrames; // about a chunk of output per pull, whatever the ratio
    bool needsRestart = true;

    std::atomic<juce::int64> nextPosition { 0 }, totalLength { 0 };

    juce::AudioBuffer<float> inputChunk;
    std::vector<float> interleavedInput, interleavedOutput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RateConvertingSource)
};
