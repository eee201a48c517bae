#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

/** One stereo float playback stream on a PulseAudio server (PipeWire desktops serve
    the same protocol): libpulse's main loop, context and stream, and what the output
    device asks of them. No thread of its own: whoever calls `waitForEvents` runs the
    main loop, and libpulse's callbacks run in that call.

    One thread at a time uses it (the device's open() on the message thread, then the
    device's thread); `wakeUp` and `getUnderflowCount` are for any thread.
*/
class PulseAudioConnection
{
public:
    PulseAudioConnection();
    ~PulseAudioConnection();

    /** Connects to the default server (never starting one) and opens the stream,
        waiting on the context's and the stream's state callbacks until both are ready,
        one fails, `timeoutMs` passes or `shouldStop` says so (asked again whenever
        `wakeUp` is called). The server keeps `queuedMs` of audio queued for the stream
        and asks for `blocksPerRequest` blocks at a time. */
    bool connect (double sampleRate, int blockSize, int queuedMs, const std::function<bool()>& shouldStop,
                  int timeoutMs);
    void disconnect();

    /** The context and the stream are up. */
    bool isReady() const;

    /** How many bytes the server has room for; (size_t) -1 if the stream failed. */
    size_t getWritableBytes() const;

    /** Appends interleaved frames to what the server holds, or, with `overQueued`, writes
        them at its read position over what it still holds. */
    bool write (const float* interleaved, size_t bytes, bool overQueued);

    /** Writes interleaved frames over the last `bytes` written, in place: the server
        plays them instead, at the same positions, where it has not taken those yet. */
    bool writeOverLast (const float* interleaved, size_t bytes);

    /** Pauses or resumes the stream: a paused stream is not played and asks for nothing. */
    void setPaused (bool shouldPause);
    bool isPaused() const noexcept { return paused; }

    /** What the server holds ahead of the next write, the sink's latency included
        (interpolated between its timing reports); false before its first report. */
    bool getLatencyUs (uint64_t& latencyUs) const;

    /** Asks the server where the stream stands now and waits up to `timeoutMs` for the
        answer: the bytes written and not yet taken from the stream (what can still be
        written over), and the sink's latency. False without an answer in time. */
    bool measureQueue (int timeoutMs, int64_t& queuedBytes, uint64_t& sinkUs);

    /** The sink's own latency at the server's last report; `fallback` before one. */
    uint64_t getSinkLatencyUs (uint64_t fallback) const;

    /** Runs the main loop until something happens: the server asks for data, a state
        changes, or `wakeUp` is called. False if the main loop failed. */
    bool waitForEvents();

    /** Any thread: makes a `waitForEvents` or a connect in progress return. */
    void wakeUp();

    int getUnderflowCount() const noexcept { return underflows.load(); }

    /** What a probe finds at the server's address. */
    enum class Server
    {
        none, // nothing there, or nothing that takes a connection: fails at once
        silent, // takes the connection but has not answered within the probe's time
        answers
    };

    /** Looks for a server, and the sample rate it runs at (0 if it does not say).
        Blocks for at most `timeoutMs` in all; any thread. */
    static Server probe (double& serverSampleRate, int timeoutMs);

    static constexpr uint32_t blocksPerRequest = 4;

    /** The stream's channels: stereo, as the chain is. */
    static constexpr int numStreamChannels = 2;

private:
    template <typename Done>
    bool waitUntil (Done done, const std::function<bool()>& shouldStop, int timeoutMs);

    bool connectContext (const std::function<bool()>& shouldStop, int timeoutMs);

    pa_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool paused = false;

    // Kept by the state callbacks (in the main loop's thread).
    int contextState = 0;
    int streamState = 0;

    std::atomic<int> underflows { 0 };

    PulseAudioConnection (const PulseAudioConnection&) = delete;
    PulseAudioConnection& operator= (const PulseAudioConnection&) = delete;
};
