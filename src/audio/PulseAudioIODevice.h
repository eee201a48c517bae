#pragma once

#include "PulseAudioConnection.h"
#include "PulseAudioRenderThread.h"
#include "QueuedOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

/** Stereo output straight to a PulseAudio server (PipeWire desktops serve the same
    protocol), on one thread of its own that renders a block whenever the server has
    room for one.

    The server keeps `queuedAudioMs` of audio queued for the stream, whatever latency
    its sink runs at, so a stall of the machine or the server shorter than that costs
    nothing, and a longer one costs only the stall: the server resumes as soon as data
    comes again. If the server goes away the device stays open, renders nothing and
    reconnects by itself once a server answers.

    The server connection and its stream are a PulseAudioConnection, the thread that
    renders and writes is a PulseAudioRenderThread; this is the device JUCE's manager
    sees. open, close, start and stop run on the message thread and never wait for the
    server: the render thread connects (so a server that hangs holds up nothing but the
    sound) and does everything that talks to it.
*/
class PulseAudioIODevice : public juce::AudioIODevice,
                           public QueuedOutput
{
public:
    static constexpr int queuedAudioMs = PulseAudioRenderThread::queuedAudioMs;
    static constexpr int defaultBlockSize = 512;

    PulseAudioIODevice (const juce::String& deviceName, double serverSampleRate);
    ~PulseAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;

    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override;

    /** Message thread: runs `change` between two blocks and has the server drop the
        sound it still holds, rendered before the change; what follows is rendered at
        once in its place. For a Stop: silence at once instead of after the queue. */
    void replaceQueuedSound (const std::function<void()>& change) override;

    /** Message thread: runs `change` between two blocks and has what the server still
        holds rendered again from the source set with setReplayableSource, and written
        over it in place from PulseAudioRenderThread::rewriteMarginUs past what the sink
        has taken: a change of the sound (a slider) is heard at once, and the sound goes
        on sample for sample. Without such a source, `change` alone runs, heard after the
        queue. */
    void renderQueuedSoundAgain (const std::function<void()>& change) override;

    /** Message thread: what renderQueuedSoundAgain renders again; nullptr before it goes. */
    void setReplayableSource (ReplayableSource* source) override;

    /** Message thread: nothing will play until the next replace. Once the server has
        played what it holds (so the end of a file is heard to its last sample), the stream
        is paused: the server stops asking for silence and its sink may sleep. Just before,
        PulseAudioRenderThread::restingSeconds of silence are rendered for the displays but
        not written, so they rest as silence leaves them. The next replace resumes the
        stream with the new sound. */
    void pauseOnceDrained() override;

    /** True while the stream is paused for want of anything to play (any thread). */
    bool isPausedWhileIdle() const noexcept { return renderThread.isPausedWhileIdle(); }

    /** What is at the server's address, and the sample rate it runs at (0 if it does
        not say). Blocks for at most probeTimeoutMs; any thread. */
    static PulseAudioConnection::Server probeServer (double& serverSampleRate);

    /** How long start-up waits to hear from a server. A running server answers in
        milliseconds, even under load; one that takes the connection and says nothing
        for this long is hung or swamped, and the program starts without it. */
    static constexpr int probeTimeoutMs = 500;

private:
    const double serverRate;
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::BigInteger activeOutputs;
    int numActiveOutputs = 0;
    bool deviceOpen = false;
    juce::String lastError;

    PulseAudioRenderThread renderThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulseAudioIODevice)
};
