/*
 * Runs a private PulseAudio server for a test, records what its sink plays and measures the
 * recordings. The constructor points the environment at a temporary folder, starts the server and
 * waits until its sink answers and its latency has settled; the destructor undoes this.
 * startRecording writes raw samples to a file that finishRecording turns into a buffer. The free
 * functions then locate a signal in such a buffer or measure its level.
 */
#include "PulseTestDevice.h"

#include <csignal>
#include <cstdlib>

namespace lumetra::test
{
PulseTestDevice::PulseTestDevice (double rateOfSink)
    : previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
      previousRuntimeDir (juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {})),
      sinkRate (rateOfSink)
{
    // The environment is changed before the server starts, since a child can only inherit what is
    // set by then.
    setenv ("PULSE_TEST_SINK_RATE", juce::String (juce::roundToInt (sinkRate)).toRawUTF8(), 1);
    setenv ("HOME", folder.get().getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_RUNTIME_DIR", folder.file ("run").getFullPathName().toRawUTF8(), 1);
    running = server.start (juce::StringArray { LUMETRA_PULSE_TEST_SERVER, "--log-target=stderr", "--log-level=0" });

    const auto deadline = juce::Time::getMillisecondCounter() + 15000;
    // Setting the default sink doubles as the readiness check: it fails until the server answers
    // and knows a sink called capture. Each attempt may itself take up to 5 seconds, so the wait
    // can run somewhat past its deadline.
    while (running && ! runPactl ({ "set-default-sink", "capture" }))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            running = false;
        juce::Thread::sleep (50);
    }

    // The null sink consumes in blocks of up to two seconds unless a stream asks for
    // less; a low-latency listener keeps it consuming in real time, as a sound card would.
    if (running)
        latencyKeeper.start (juce::StringArray { "/bin/sh", "-c", "exec parec -d capture.monitor --latency-msec=10 > /dev/null" });

    // Its first block, rendered before the listener's request reached it, is two
    // seconds long: until that has played out, anything written lands two seconds
    // late, and the sink's change of latency after it costs a moment of sound.
    while (running && sinkLatencyUs() > 100000 && juce::Time::getMillisecondCounter() < deadline + 5000)
        juce::Thread::sleep (50);
}

juce::int64 PulseTestDevice::sinkLatencyUs() const
{
    SpawnedProcess pactl;
    if (! pactl.start (juce::StringArray { "pactl", "list", "sinks" }, true))
        return -1;

    // "Latency: 9979 usec, configured 10000 usec"
    const auto listing = pactl.readAllOutput();
    // Takes the first latency in the listing; the line quoted above yields 9979. The -1 for an
    // unknown value is below the constructor's limit of 100000, so it ends the wait there.
    const auto line = listing.fromFirstOccurrenceOf ("Latency:", false, false).upToFirstOccurrenceOf ("usec", false, false);
    return line.isEmpty() ? -1 : line.trim().getLargeIntValue();
}

bool PulseTestDevice::playbackIsCorked() const
{
    SpawnedProcess pactl;
    if (! pactl.start (juce::StringArray { "pactl", "list", "sink-inputs" }, true))
        return false;

    // "Corked: yes" once per stream; the recorders are source outputs, not listed here.
    const auto listing = pactl.readAllOutput();
    // With no playback stream the listing holds neither text and the result is false. One running
    // stream among corked ones also gives false.
    return listing.contains ("Corked: yes") && ! listing.contains ("Corked: no");
}

PulseTestDevice::~PulseTestDevice()
{
    // SIGKILL also ends a server that freezeServer left stopped. The processes are killed here,
    // before the folder member removes the files they use.
    recorder.kill();
    latencyKeeper.kill();
    server.kill();
    server.waitForProcessToFinish (5000);
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    setenv ("XDG_RUNTIME_DIR", previousRuntimeDir.toRawUTF8(), 1);
}

bool PulseTestDevice::runPactl (const juce::StringArray& arguments) const
{
    auto command = arguments;
    command.insert (0, "pactl");
    return runCommand (command, 5000) == 0;
}

void PulseTestDevice::freezeServer (bool frozen) const
{
    const auto pid = folder.file ("run/pulse/pid").loadFileAsString().trim().getIntValue();
    // A missing or empty pid file reads as 0, and kill with 0 would signal the test's own process
    // group.
    if (pid > 0)
        kill (pid, frozen ? SIGSTOP : SIGCONT);
}

void PulseTestDevice::startRecording (double seconds)
{
    const auto file = folder.file ("capture.raw");
    file.deleteFile();
    // timeout interrupts parec after the given time, and exec lets it take over the shell's
    // process, the one recorder waits for. Recording happens at the sink's rate, so the frames
    // returned later are spaced by sinkRate, not necessarily by sampleRate.
    const auto command = "exec timeout -s INT " + juce::String (seconds, 2) + " parec -d capture.monitor --raw --format=float32le --rate=" + juce::String (juce::roundToInt (sinkRate)) + " --channels=2 --latency-msec=20 > '" + file.getFullPathName() + "'";
    recorder.start (juce::StringArray { "/bin/sh", "-c", command });
}

juce::AudioBuffer<float> PulseTestDevice::finishRecording()
{
    recorder.waitForProcessToFinish (60000);

    juce::MemoryBlock data;
    folder.file ("capture.raw").loadFileAsData (data);
    // A frame is two 4-byte floats, so 803 bytes give 100 frames and the incomplete tail is
    // dropped. A missing or empty file gives a buffer of no frames.
    const auto numFrames = (int) (data.getSize() / (2 * sizeof (float)));
    juce::AudioBuffer<float> buffer (2, numFrames);
    const auto* samples = static_cast<const float*> (data.getData());

    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, samples[2 * i + c]);

    return buffer;
}

int findOffset (const juce::AudioBuffer<float>& whole, const juce::AudioBuffer<float>& part, int partLength, int from, int to)
{
    const int length = juce::jmin (partLength, part.getNumSamples());
    const auto* w = whole.getReadPointer (0);
    const auto* p = part.getReadPointer (0);
    double best = -1.0;
    int bestOffset = -1;

    // Only offsets where the compared stretch fits entirely are tried: 200 samples in a whole of
    // 1000 allow offsets up to 800. If none fits, the result stays -1; among equal sums the
    // earliest offset wins.
    for (int offset = juce::jmax (0, from); offset < to && offset + length <= whole.getNumSamples(); ++offset)
    {
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
            sum += (double) w[offset + i] * p[i];

        if (sum > best)
        {
            best = sum;
            bestOffset = offset;
        }
    }

    return bestOffset;
}

int firstSoundAt (const juce::AudioBuffer<float>& audio, float threshold)
{
    // Frames form the outer loop, so the earliest sound on any channel wins; with channels
    // outermost, a later sound on channel 0 would hide an earlier one on channel 1.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (std::abs (audio.getSample (c, i)) > threshold)
                return i;

    return -1;
}

double amplitudeAt (const juce::AudioBuffer<float>& audio, int channel, int start, double frequency)
{
    // Half a second at 44100 Hz, so the caller must provide 22050 samples from start onwards. Even
    // whole frequencies complete full cycles in it, 110 of them at 220 Hz.
    constexpr int n = 22050;
    double inPhase = 0, quadrature = 0;
    for (int i = 0; i < n; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * i / PulseTestDevice::sampleRate;
        inPhase += audio.getSample (channel, start + i) * std::sin (phase);
        quadrature += audio.getSample (channel, start + i) * std::cos (phase);
    }
    // Combining both sums makes the result independent of the sine's phase. An in-phase sine of
    // amplitude 0.5 sums to 0.5 * 22050 / 2 = 5512.5, which the factor 2 / n turns back into 0.5.
    return std::sqrt (inPhase * inPhase + quadrature * quadrature) * 2.0 / n;
}
} // namespace lumetra::test
