#pragma once

#include "PulseAudioConnection.h"
#include "timing/PresentationClock.h"
#include "timing/ReplayableSource.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

/** The sound server output's thread: connects to the server (again, after losing it),
    renders a block through the device's callback whenever the server has room for one,
    replaces what the server holds or writes it again when asked, and pauses the stream
    while nothing plays. The device (PulseAudioIODevice) owns it and hands it the callback.

    What the message thread asks (replace, render again, pause once drained, the callback and
    the source to render again) is taken under `callbackLock`, the lock the thread renders
    each block under, so a change lands between two blocks.
*/
class PulseAudioRenderThread : private juce::Thread
{
public:
    /** What the server keeps queued for the stream. Under a full load of CPU, memory
        and disk stressors the server's main thread, which asks clients for data, was
        measured stalling for up to ~230 ms; a 200-ms queue underran now and then. */
    static constexpr int queuedAudioMs = 400;

    /** Silence rendered for the displays alone when the stream pauses: longer than the
        slowest of them takes to come to rest (the RMS meters' 0.5-s fall). */
    static constexpr double restingSeconds = 1.0;

    /** What is left untouched past what the server has taken when the queue is rendered
        again: the server takes the rewrite a moment after it is decided. */
    static constexpr int rewriteMarginUs = 5000;

    /** How long a render again waits for the server to say where the stream stands; it
        answers in a millisecond or two. Past that, libpulse's extrapolated figures do. */
    static constexpr int timingTimeoutMs = 20;

    /** The thread's SCHED_RR priority where it is granted: within what rtkit allows by
        default (20), and the same either way. */
    static constexpr int realtimePriority = 20;

    PulseAudioRenderThread();
    ~PulseAudioRenderThread() override;

    /** Message thread: buffers for blocks of `blockSize` frames at `sampleRate` with
        `numActiveOutputs` channels from the callback, then the thread starts; it connects. */
    void startRendering (double sampleRate, int blockSize, int numActiveOutputs);

    /** Message thread: the thread stopped (a connection under way given up) and the
        stream closed. */
    void stopRendering();

    /** Message thread: what the thread renders through from the next block on; returns
        the one before. */
    juce::AudioIODeviceCallback* exchangeCallback (juce::AudioIODeviceCallback* newCallback);
    juce::AudioIODeviceCallback* currentCallback() const;

    /** Message thread: see PulseAudioIODevice's functions of the same names (QueuedOutput). */
    void replaceQueuedSound (const std::function<void()>& change);
    void renderQueuedSoundAgain (const std::function<void()>& change);
    void setReplayableSource (ReplayableSource* source);
    void pauseOnceDrained();

    // Any thread.
    bool isPausedWhileIdle() const noexcept { return pausedWhileIdle.load(); }
    int getQueuedAheadSamples() const noexcept { return queuedAheadSamples.load(); }
    int getUnderflowCount() const noexcept { return connection.getUnderflowCount(); }

private:
    void run() override;

    bool connect();
    bool pump();
    // Render thread: the thread's side of what the message thread asked.
    void pauseIfDrained (int requestsSeen);
    void restTheDisplays (uint64_t fromNs, int requestsSeen);
    bool refillQueue (int requests);
    bool rewriteQueue();
    void keepStamp (uint64_t presentationNs) noexcept;
    bool renderBlock (uint64_t presentationNs, float* destination, int requestsSeen);
    uint64_t nextBlockPresentationNs();

    double sampleRate = 44100.0;
    int blockSize = 512;
    int numActiveOutputs = 0;

    PulseAudioConnection connection;

    juce::AudioBuffer<float> renderBuffer;
    juce::HeapBlock<float> interleaved;
    // A whole queue of sound, rendered at once when a replace takes the place of what the server holds.
    juce::HeapBlock<float> refill;
    int refillBlocks = 0;

    mutable juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    ReplayableSource* replayable = nullptr; // under callbackLock

    // Render thread: the presentation times of the blocks written since the last anchor
    // (at most a queue's worth), newest last, to name them when they are rendered again.
    juce::HeapBlock<uint64_t> stamps;
    int stampCapacity = 0;
    int stampNext = 0;
    int stampCount = 0;

    // Set by stopRendering() for whatever is connecting: the thread's first connection
    // or a reconnection. Not the thread's exit flag, which stays set after
    // stopThread until the next start, so open() after a close() saw it and gave up.
    std::atomic<bool> closing { false };
    std::atomic<bool> connected { false };

    // What the server holds ahead of the next block, last measured (render thread writes).
    std::atomic<int> queuedAheadSamples { 0 };
    // Replaces asked for (message thread, under callbackLock) and done (render thread).
    std::atomic<int> replaceRequests { 0 };
    std::atomic<int> replacesDone { 0 };
    // Renders again asked for (message thread, under callbackLock) and done (render thread).
    std::atomic<int> renderAgainRequests { 0 };
    int renderAgainDone = 0;
    // Asked for by the message thread, cleared by the next replace.
    std::atomic<bool> drainAsked { false };
    std::atomic<bool> pausedWhileIdle { false };
    // Render thread: when the sound queued before the idle request has been heard.
    uint64_t pauseAtNs = 0;
    // Render thread: frames written since the stream connected and the sink's last
    // reported latency, for timing blocks before the server has reported on the stream.
    juce::int64 framesWritten = 0;
    uint64_t sinkLatencyUs = 0;
    // Render thread: when each written block is heard.
    PresentationClock presentation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulseAudioRenderThread)
};
