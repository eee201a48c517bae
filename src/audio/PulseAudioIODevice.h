#pragma once

#include "PresentationClock.h"
#include "PulseAudioConnection.h"
#include "ReplayableSource.h"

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

    The server connection and its stream are a PulseAudioConnection; this is the
    device and its thread. open, close, start and stop run on the message thread and
    never wait for the server: the device's own thread connects (so a server that
    hangs holds up nothing but the sound) and does everything that talks to it.
*/
class PulseAudioIODevice : public juce::AudioIODevice,
                           private juce::Thread
{
public:
    /** What the server keeps queued for the stream. Under a full load of CPU, memory
        and disk stressors the server's main thread, which asks clients for data, was
        measured stalling for up to ~230 ms; a 200-ms queue underran now and then. */
    static constexpr int queuedAudioMs = 400;

    static constexpr int defaultBlockSize = 512;

    /** Silence rendered for the displays alone when the stream pauses: longer than the
        slowest of them takes to come to rest (the RMS meters' 0.5-s fall). */
    static constexpr double restingSeconds = 1.0;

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
        once in its place. For a Stop: silence at once instead of after the queue.
        On another device (or none) it runs `change` under the manager's audio lock. */
    static void dropQueuedSoundWith (juce::AudioDeviceManager& manager, const std::function<void()>& change);

    /** Message thread: runs `change` between two blocks and has what the server still
        holds rendered again from the source set with setReplayableSource, and written
        over it in place from `rewriteMarginUs` past what the sink has taken: a change of
        the sound (a slider) is heard at once, and the sound goes on sample for sample.
        Without such a source, or on another device, `change` alone runs (under the
        manager's audio lock), heard after the queue. */
    static void renderQueuedSoundAgainWith (juce::AudioDeviceManager& manager, const std::function<void()>& change);

    /** Message thread: what renderQueuedSoundAgainWith renders again; nullptr before it
        goes. Nothing on another device (or none). */
    static void setReplayableSource (juce::AudioDeviceManager& manager, ReplayableSource* source);

    /** What is left untouched past the sink's own latency when the queue is rendered
        again: the server takes the rewrite a moment after it is decided. */
    static constexpr int rewriteMarginUs = 5000;

    /** How long a render again waits for the server to say where the stream stands; it
        answers in a millisecond or two. Past that, libpulse's extrapolated figures do. */
    static constexpr int timingTimeoutMs = 20;

    /** The device thread's SCHED_RR priority where it is granted: within what rtkit
        allows by default (20), and the same either way. */
    static constexpr int realtimePriority = 20;

    /** Message thread: nothing will play until the next drop. Once the server has played
        what it holds (so the end of a file is heard to its last sample), the stream is
        paused: the server stops asking for silence and its sink may sleep. Just before,
        `restingSeconds` of silence are rendered for the displays but not written, so
        they rest as silence leaves them. The next drop resumes the stream with the new
        sound. Nothing on another device (or none). */
    static void pauseOnceIdle (juce::AudioDeviceManager& manager);

    /** True while the stream is paused for want of anything to play (any thread). */
    bool isPausedWhileIdle() const noexcept { return pausedWhileIdle.load(); }

    /** True while a server stream is up (any thread). */
    bool isConnected() const noexcept { return connected.load(); }

    /** What is at the server's address, and the sample rate it runs at (0 if it does
        not say). Blocks for at most probeTimeoutMs; any thread. */
    static PulseAudioConnection::Server probeServer (double& serverSampleRate);

    /** How long start-up waits to hear from a server. A running server answers in
        milliseconds, even under load; one that takes the connection and says nothing
        for this long is hung or swamped, and the program starts without it. */
    static constexpr int probeTimeoutMs = 500;

private:
    void run() override;

    bool connect();
    bool pump();
    void pauseIfIdle (int requestsSeen);
    void restTheDisplays (uint64_t fromNs, int requestsSeen);
    bool replaceQueuedSound (int requests);
    bool renderQueuedSoundAgain();
    void keepStamp (uint64_t presentationNs) noexcept;
    bool renderBlock (uint64_t presentationNs, float* destination, int requestsSeen);
    uint64_t nextBlockPresentationNs();

    void dropQueuedSoundWith (const std::function<void()>& change);

    const double serverRate;
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::BigInteger activeOutputs;
    int numActiveOutputs = 0;
    bool deviceOpen = false;
    juce::String lastError;

    PulseAudioConnection connection;

    juce::AudioBuffer<float> renderBuffer;
    juce::HeapBlock<float> interleaved;
    // A whole queue of sound, rendered at once when a drop replaces what the server holds.
    juce::HeapBlock<float> refill;
    int refillBlocks = 0;

    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    ReplayableSource* replayable = nullptr; // under callbackLock

    // Device thread: the presentation times of the blocks written since the last anchor
    // (at most a queue's worth), newest last, to name them when they are rendered again.
    juce::HeapBlock<uint64_t> stamps;
    int stampCapacity = 0;
    int stampNext = 0;
    int stampCount = 0;

    // Set by close() for whatever is connecting: open() on the caller's thread, or the
    // device thread reconnecting. Not the thread's exit flag, which stays set after
    // stopThread until the next start, so open() after a close() saw it and gave up.
    std::atomic<bool> closing { false };
    std::atomic<bool> connected { false };

    // What the server holds ahead of the next block, last measured (device thread writes).
    std::atomic<int> queuedAheadSamples { 0 };
    // Drops asked for (message thread, under callbackLock) and done (device thread).
    std::atomic<int> dropRequests { 0 };
    std::atomic<int> dropsDone { 0 };
    // Renders again asked for (message thread, under callbackLock) and done (device thread).
    std::atomic<int> renderAgainRequests { 0 };
    int renderAgainDone = 0;
    // Asked for by the message thread, cleared by the next drop request.
    std::atomic<bool> idleAsked { false };
    std::atomic<bool> pausedWhileIdle { false };
    // Device thread: when the sound queued before the idle request has been heard.
    uint64_t pauseAtNs = 0;
    // Device thread: frames written since the stream connected and the sink's last
    // reported latency, for timing blocks before the server has reported on the stream.
    juce::int64 framesWritten = 0;
    uint64_t sinkLatencyUs = 0;
    // Device thread: when each written block is heard.
    PresentationClock presentation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulseAudioIODevice)
};
