#include "PulseAudioConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <string>

PulseAudioConnection::PulseAudioConnection()
    : mainloop (pa_mainloop_new())
{
}

PulseAudioConnection::~PulseAudioConnection()
{
    disconnect();

    if (mainloop != nullptr)
        pa_mainloop_free (mainloop);
}

template <typename Done>
bool PulseAudioConnection::waitUntil (Done done, const std::function<bool()>& shouldStop, int timeoutMs)
{
    // The main loop sleeps until a state callback, the deadline's timer or a wakeUp()
    // comes; a stop asked for just before it sleeps still wakes it (the wake-up waits
    // in the loop's pipe).
    bool timedOut = false;
    timeval deadline {};
    pa_gettimeofday (&deadline);
    pa_timeval_add (&deadline, (pa_usec_t) timeoutMs * 1000);

    auto* api = pa_mainloop_get_api (mainloop);
    auto* timer = api->time_new (
        api, &deadline, [] (pa_mainloop_api*, pa_time_event*, const timeval*, void* flag)
        { *static_cast<bool*> (flag) = true; },
        &timedOut);

    bool failed = false;
    while (! done() && ! timedOut && ! shouldStop())
    {
        if (pa_mainloop_iterate (mainloop, 1, nullptr) < 0)
        {
            failed = true;
            break;
        }
    }

    api->time_free (timer);
    return ! failed && done();
}

bool PulseAudioConnection::connectContext (const std::function<bool()>& shouldStop, int timeoutMs)
{
    if (mainloop == nullptr)
        return false;

    context = pa_context_new (pa_mainloop_get_api (mainloop), "Lumetra");
    if (context == nullptr)
        return false;

    contextState = PA_CONTEXT_UNCONNECTED;
    pa_context_set_state_callback (
        context, [] (pa_context* c, void* self)
        { static_cast<PulseAudioConnection*> (self)->contextState = pa_context_get_state (c); },
        this);

    if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;

    return waitUntil ([this]
                      { return contextState == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD ((pa_context_state_t) contextState); },
                      shouldStop, timeoutMs)
           && contextState == PA_CONTEXT_READY;
}

bool PulseAudioConnection::connect (double sampleRate, int blockSize, int queuedMs,
                                    const std::function<bool()>& shouldStop, int timeoutMs)
{
    disconnect();

    if (! connectContext (shouldStop, timeoutMs))
        return false;

    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = (uint32_t) (sampleRate + 0.5);
    sampleFormat.channels = numStreamChannels;

    pa_channel_map map {};
    pa_channel_map_init_stereo (&map);

    stream = pa_stream_new (context, "Playback", &sampleFormat, &map);
    if (stream == nullptr)
        return false;

    streamState = PA_STREAM_UNCONNECTED;
    pa_stream_set_state_callback (
        stream, [] (pa_stream* s, void* self)
        { static_cast<PulseAudioConnection*> (self)->streamState = pa_stream_get_state (s); },
        this);
    pa_stream_set_underflow_callback (
        stream, [] (pa_stream*, void* self)
        { ++static_cast<PulseAudioConnection*> (self)->underflows; },
        this);

    const auto bytesPerBlock = (uint32_t) (blockSize * numStreamChannels * (int) sizeof (float));

    pa_buffer_attr attributes {};
    attributes.maxlength = (uint32_t) -1;
    attributes.tlength = (uint32_t) pa_usec_to_bytes ((pa_usec_t) queuedMs * 1000, &sampleFormat);
    attributes.prebuf = (uint32_t) -1;
    // The server asks for a few blocks at a time: one wake-up per ~46 ms, not per block.
    attributes.minreq = bytesPerBlock * blocksPerRequest;
    attributes.fragsize = (uint32_t) -1;

    // Early requests: the whole tlength stays queued for the stream and the sink runs
    // at the request size. With latency adjustment the server would count half of
    // tlength as the sink's, which a sink running at low latency (another stream's
    // request, PipeWire's quantum) never holds: the queue shrank to ~200 ms.
    // Interpolated timing, updated by itself: the time each block will be heard, for
    // the displays, without asking the server at every block.
    const auto flags = (pa_stream_flags_t) (PA_STREAM_EARLY_REQUESTS | PA_STREAM_INTERPOLATE_TIMING
                                            | PA_STREAM_AUTO_TIMING_UPDATE);

    if (pa_stream_connect_playback (stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        return false;

    paused = false;
    return waitUntil ([this]
                      { return streamState == PA_STREAM_READY || ! PA_STREAM_IS_GOOD ((pa_stream_state_t) streamState); },
                      shouldStop, timeoutMs)
           && streamState == PA_STREAM_READY;
}

void PulseAudioConnection::disconnect()
{
    if (stream != nullptr)
    {
        pa_stream_set_state_callback (stream, nullptr, nullptr);
        pa_stream_set_underflow_callback (stream, nullptr, nullptr);
        pa_stream_disconnect (stream);
        pa_stream_unref (stream);
        stream = nullptr;
    }

    if (context != nullptr)
    {
        pa_context_set_state_callback (context, nullptr, nullptr);
        pa_context_disconnect (context);
        pa_context_unref (context);
        context = nullptr;
    }

    contextState = PA_CONTEXT_UNCONNECTED;
    streamState = PA_STREAM_UNCONNECTED;
}

bool PulseAudioConnection::isReady() const
{
    return stream != nullptr && PA_CONTEXT_IS_GOOD ((pa_context_state_t) contextState)
           && streamState == PA_STREAM_READY;
}

size_t PulseAudioConnection::getWritableBytes() const
{
    return stream != nullptr ? pa_stream_writable_size (stream) : (size_t) -1;
}

bool PulseAudioConnection::write (const float* interleaved, size_t bytes, bool overQueued)
{
    return pa_stream_write (stream, interleaved, bytes, nullptr, 0,
                            overQueued ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE)
           >= 0;
}

bool PulseAudioConnection::writeOverLast (const float* interleaved, size_t bytes)
{
    // Back from the write index by what is rewritten: PulseAudio and PipeWire's server both
    // replace the queued frames there, and the write index ends where it was.
    return pa_stream_write (stream, interleaved, bytes, nullptr, -(int64_t) bytes, PA_SEEK_RELATIVE) >= 0;
}

void PulseAudioConnection::setPaused (bool shouldPause)
{
    if (stream == nullptr || shouldPause == paused)
        return;

    paused = shouldPause;

    if (auto* op = pa_stream_cork (stream, shouldPause ? 1 : 0, nullptr, nullptr))
        pa_operation_unref (op);
}

bool PulseAudioConnection::getLatencyUs (uint64_t& latencyUs) const
{
    pa_usec_t latency = 0;
    int negative = 0;

    if (stream == nullptr || pa_stream_get_latency (stream, &latency, &negative) != 0)
        return false;

    latencyUs = negative != 0 ? 0 : latency;
    return true;
}

uint64_t PulseAudioConnection::getSinkLatencyUs (uint64_t fallback) const
{
    if (stream != nullptr)
        if (const auto* timing = pa_stream_get_timing_info (stream))
            return timing->sink_usec;

    return fallback;
}

bool PulseAudioConnection::measureQueue (int timeoutMs, int64_t& queuedBytes, uint64_t& sinkUs)
{
    if (stream == nullptr)
        return false;

    // The figures libpulse keeps between its reports are extrapolated: PipeWire's server
    // reports a second apart, and the extrapolation was off by up to 100 ms.
    bool answered = false;
    auto* op = pa_stream_update_timing_info (
        stream, [] (pa_stream*, int, void* done)
        { *static_cast<bool*> (done) = true; },
        &answered);

    if (op == nullptr)
        return false;

    waitUntil ([&answered]
               { return answered; },
               []
               { return false; },
               timeoutMs);

    if (! answered)
        pa_operation_cancel (op); // the callback's flag lives on this stack

    pa_operation_unref (op);

    const auto* timing = answered ? pa_stream_get_timing_info (stream) : nullptr;
    if (timing == nullptr || timing->read_index_corrupt || timing->write_index_corrupt)
        return false;

    queuedBytes = std::max<int64_t> (0, (int64_t) (timing->write_index - timing->read_index));
    sinkUs = timing->sink_usec;
    return true;
}

bool PulseAudioConnection::waitForEvents()
{
    return pa_mainloop_iterate (mainloop, 1, nullptr) >= 0;
}

void PulseAudioConnection::wakeUp()
{
    if (mainloop != nullptr)
        pa_mainloop_wakeup (mainloop);
}

PulseAudioConnection::Server PulseAudioConnection::probe (double& serverSampleRate, int timeoutMs)
{
    serverSampleRate = 0.0;

    PulseAudioConnection connection;
    const auto never = []
    { return false; };

    // One budget for the whole probe: a server that takes the connection and then
    // hangs must not hold the caller for a timeout per question.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto timeLeft = [deadline]
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return (int) std::max<long long> (1, left);
    };

    if (! connection.connectContext (never, timeoutMs))
    {
        // Still waiting for the server's answer (the socket took the connection): a
        // server is there, hung or busy. Anything else failed outright.
        return PA_CONTEXT_IS_GOOD ((pa_context_state_t) connection.contextState) ? Server::silent : Server::none;
    }

    struct Query
    {
        double rate = 0.0;
        std::string sinkName;
        bool done = false;
    } query;

    auto* op = pa_context_get_server_info (
        connection.context, [] (pa_context*, const pa_server_info* info, void* userData)
        {
            auto& q = *static_cast<Query*> (userData);
            if (info != nullptr)
            {
                q.rate = (double) info->sample_spec.rate;
                if (info->default_sink_name != nullptr)
                    q.sinkName = info->default_sink_name;
            }
            q.done = true; },
        &query);

    if (op == nullptr)
        return Server::none;

    const bool answered = connection.waitUntil ([&]
                                                { return query.done; },
                                                never, timeLeft());
    pa_operation_unref (op);

    // The server's default rate need not be the one its sink runs at (a server set to
    // 44.1 kHz can play into a 48 kHz sink): a stream at the sink's own rate is never
    // converted by the server on top of ours.
    if (answered && ! query.sinkName.empty())
    {
        query.done = false;
        op = pa_context_get_sink_info_by_name (
            connection.context, query.sinkName.c_str(), [] (pa_context*, const pa_sink_info* info, int eol, void* userData)
            {
                auto& q = *static_cast<Query*> (userData);
                if (eol == 0 && info != nullptr && info->sample_spec.rate > 0)
                    q.rate = (double) info->sample_spec.rate;
                if (eol != 0)
                    q.done = true; },
            &query);

        if (op != nullptr)
        {
            connection.waitUntil ([&]
                                  { return query.done; },
                                  never, timeLeft());
            pa_operation_unref (op);
        }
    }

    serverSampleRate = query.rate;
    return answered ? Server::answers : Server::silent;
}
