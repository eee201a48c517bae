#pragma once

#include "SpawnedProcess.h"
#include "TestFiles.h"

namespace lumetra::test
{
/** A PulseAudio server of the test's own with a null sink, made ALSA's default
    for this process through a HOME of its own: playback runs in real time and
    what the program plays can be recorded from the sink's monitor.

    Must be set up before anything in the process opens ALSA.
*/
class PulseTestDevice
{
public:
    static constexpr double sampleRate = 44100.0;

    /** `sinkRate`: the rate the null sink runs at; the server's default stays 44.1 kHz. */
    explicit PulseTestDevice (double sinkRate = sampleRate);
    ~PulseTestDevice();

    bool isRunning() const { return running; }

    /** Stops (SIGSTOP) or resumes (SIGCONT) the server process: a server that hangs. */
    void freezeServer (bool frozen) const;

    /** Records the sink's monitor for the given time, in the background. */
    void startRecording (double seconds);

    /** Waits for the recording to end and returns it as two channels. */
    juce::AudioBuffer<float> finishRecording();

    /** Whether the server has every playback stream corked (and one at least), by pactl. */
    bool playbackIsCorked() const;

private:
    bool runPactl (const juce::StringArray& arguments) const;
    /** What the null sink holds rendered ahead of its monitor, by pactl; -1 if unknown. */
    juce::int64 sinkLatencyUs() const;

    TempFolder folder;
    juce::String previousHome, previousRuntimeDir;
    SpawnedProcess server, recorder, latencyKeeper;
    const double sinkRate;
    bool running = false;
};

/** The offset in [from, to) at which the first partLength samples of `part` best
    match `whole` (channel 0, by cross-correlation). */
int findOffset (const juce::AudioBuffer<float>& whole, const juce::AudioBuffer<float>& part, int partLength, int from, int to);

/** Index of the first sample whose magnitude exceeds the threshold on any channel, or -1. */
int firstSoundAt (const juce::AudioBuffer<float>& audio, float threshold = 1e-4f);

/** The amplitude of a sine of the given frequency in half a second of a recorded channel. */
double amplitudeAt (const juce::AudioBuffer<float>& audio, int channel, int start, double frequency);
} // namespace lumetra::test
