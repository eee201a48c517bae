#include "PulseAudioIODevice.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <ctime>

namespace
{
constexpr int numStreamChannels = 2;
constexpr int connectTimeoutMs = 3000;
constexpr int reconnectIntervalMs = 500;
constexpr uint32_t blocksPerRequest = 4;

/** Runs the main loop until `done` holds, the deadline passes or `shouldStop` says so. */
template <typename Done, typename ShouldStop>
bool iterateUntil (pa_mainloop* mainloop, Done done, ShouldStop shouldStop, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline || shouldStop())
            return false;

        // Short slices, so a stop request or the deadline is noticed even if nothing happens.
        const auto sliceUs = (int) juce::jmin<juce::uint32> (deadline - now, 50) * 1000;
        if (pa_mainloop_prepare (mainloop, sliceUs) < 0 || pa_mainloop_poll (mainloop) < 0
            || pa_mainloop_dispatch (mainloop) < 0)
            return false;
    }

    return true;
}

/** CLOCK_MONOTONIC in ns: the clock of juce::Time::getMillisecondCounterHiRes. */
uint64_t monotonicNs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (uint64_t) t.tv_sec * 1000000000u + (uint64_t) t.tv_nsec;
}

bool contextIsReady (pa_context* c, bool& failed)
{
    const auto state = pa_context_get_state (c);
    failed = ! PA_CONTEXT_IS_GOOD (state);
    return state == PA_CONTEXT_READY;
}

/** A context connected to the default server, or nullptr. Never starts a server. */
pa_context* connectContext (pa_mainloop* mainloop, const std::function<bool()>& shouldStop)
{
    auto* context = pa_context_new (pa_mainloop_get_api (mainloop), "Lumetra");
    if (context == nullptr)
        return nullptr;

    bool failed = false;
    if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || ! iterateUntil (
            mainloop, [&]
            { return contextIsReady (context, failed) || failed; },
            shouldStop, connectTimeoutMs)
        || failed)
    {
        pa_context_disconnect (context);
        pa_context_unref (context);
        return nullptr;
    }

    return context;
}
} // namespace

PulseAudioIODevice::PulseAudioIODevice (const juce::String& deviceName, double serverSampleRate)
    : juce::AudioIODevice (deviceName, "PulseAudio"),
      juce::Thread ("Lumetra audio"), // at most 15 characters, or Linux keeps no name
      serverRate (serverSampleRate)
{
}

PulseAudioIODevice::~PulseAudioIODevice()
{
    close();
}

bool PulseAudioIODevice::probeServer (double& serverSampleRate)
{
    serverSampleRate = 0.0;
    auto* mainloop = pa_mainloop_new();
    if (mainloop == nullptr)
        return false;

    bool answered = false;

    if (auto* context = connectContext (mainloop, []
                                        { return false; }))
    {
        struct Query
        {
            double rate = 0.0;
            bool done = false;
        } query;

        if (auto* op = pa_context_get_server_info (
                context, [] (pa_context*, const pa_server_info* info, void* userData)
                {
                    auto& q = *static_cast<Query*> (userData);
                    if (info != nullptr)
                        q.rate = (double) info->sample_spec.rate;
                    q.done = true; },
                &query))
        {
            answered = iterateUntil (
                mainloop, [&]
                { return query.done; },
                []
                { return false; },
                connectTimeoutMs);
            pa_operation_unref (op);
        }

        serverSampleRate = query.rate;
        pa_context_disconnect (context);
        pa_context_unref (context);
    }

    pa_mainloop_free (mainloop);
    return answered;
}

juce::StringArray PulseAudioIODevice::getOutputChannelNames()
{
    return { "Left", "Right" };
}

juce::StringArray PulseAudioIODevice::getInputChannelNames()
{
    return {};
}

juce::Array<double> PulseAudioIODevice::getAvailableSampleRates()
{
    juce::Array<double> rates { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    if (serverRate > 0.0)
        rates.addIfNotAlreadyThere (serverRate);
    rates.sort();
    return rates;
}

juce::Array<int> PulseAudioIODevice::getAvailableBufferSizes()
{
    return { 128, 256, 512, 1024, 2048, 4096 };
}

int PulseAudioIODevice::getDefaultBufferSize()
{
    return defaultBlockSize;
}

juce::String PulseAudioIODevice::open (const juce::BigInteger&, const juce::BigInteger& outputChannels,
                                       double newSampleRate, int bufferSizeSamples)
{
    close();

    // Before anything opens it, the device reports the server's rate: the device
    // manager then picks it, and the server has nothing to resample.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : (serverRate > 0.0 ? serverRate : 44100.0);
    blockSize = bufferSizeSamples > 0 ? bufferSizeSamples : defaultBlockSize;
    activeOutputs = outputChannels;
    activeOutputs.setRange (numStreamChannels, juce::jmax (0, activeOutputs.getHighestBit() + 1), false);
    numActiveOutputs = activeOutputs.getHighestBit() + 1;

    closing = false;
    renderBuffer.setSize (numStreamChannels, blockSize);
    interleaved.allocate ((size_t) (numStreamChannels * blockSize), true);
    refillBlocks = (int) std::ceil (sampleRate * queuedAudioMs / 1000.0 / blockSize);
    refill.allocate ((size_t) (numStreamChannels * blockSize * refillBlocks), true);
    mainloop = pa_mainloop_new();

    if (mainloop == nullptr || ! connect())
    {
        lastError = "No PulseAudio server answers";
        disconnect();
        if (mainloop != nullptr)
            pa_mainloop_free (mainloop);
        mainloop = nullptr;
        return lastError;
    }

    lastError = {};
    deviceOpen = true;

    // A real-time thread where the system grants one (root, or an rtprio limit), so a
    // busy machine does not delay the next block; an ordinary high-priority one otherwise.
    if (! startRealtimeThread (juce::Thread::RealtimeOptions {}.withPriority (8)))
        startThread (juce::Thread::Priority::highest);

    return {};
}

void PulseAudioIODevice::close()
{
    stop();

    closing = true;

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        pa_mainloop_wakeup (mainloop);
        stopThread (5000);
    }

    disconnect();

    if (mainloop != nullptr)
        pa_mainloop_free (mainloop);

    mainloop = nullptr;
    deviceOpen = false;
}

bool PulseAudioIODevice::isOpen()
{
    return deviceOpen;
}

void PulseAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! deviceOpen || newCallback == nullptr || newCallback == callback)
        return;

    stop();
    newCallback->audioDeviceAboutToStart (this);

    const juce::ScopedLock sl (callbackLock);
    callback = newCallback;
}

void PulseAudioIODevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;

    {
        const juce::ScopedLock sl (callbackLock);
        std::swap (old, callback);
    }

    if (old != nullptr)
        old->audioDeviceStopped();
}

bool PulseAudioIODevice::isPlaying()
{
    const juce::ScopedLock sl (callbackLock);
    return callback != nullptr;
}

juce::String PulseAudioIODevice::getLastError()
{
    return lastError;
}

int PulseAudioIODevice::getCurrentBufferSizeSamples()
{
    return blockSize;
}

double PulseAudioIODevice::getCurrentSampleRate()
{
    return deviceOpen ? sampleRate : serverRate;
}

int PulseAudioIODevice::getCurrentBitDepth()
{
    return 32;
}

juce::BigInteger PulseAudioIODevice::getActiveOutputChannels() const
{
    return activeOutputs;
}

juce::BigInteger PulseAudioIODevice::getActiveInputChannels() const
{
    return {};
}

int PulseAudioIODevice::getOutputLatencyInSamples()
{
    return queuedAheadSamples.load();
}

void PulseAudioIODevice::dropQueuedSoundWith (juce::AudioDeviceManager& manager, const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* pulse = dynamic_cast<PulseAudioIODevice*> (manager.getCurrentAudioDevice());
        pulse != nullptr && pulse->isConnected())
    {
        pulse->dropQueuedSoundWith (change);
        return;
    }

    const juce::ScopedLock sl (manager.getAudioCallbackLock());
    change();
}

void PulseAudioIODevice::dropQueuedSoundWith (const std::function<void()>& change)
{
    // Under the lock the device thread renders with: the first block rendered after
    // the change also sees the request, and the queue goes before that block is written.
    {
        const juce::ScopedLock sl (callbackLock);
        change();
        ++dropRequests;
    }

    // The device thread may be asleep until the server asks for more.
    if (mainloop != nullptr)
        pa_mainloop_wakeup (mainloop);
}

int PulseAudioIODevice::getInputLatencyInSamples()
{
    return 0;
}

int PulseAudioIODevice::getXRunCount() const noexcept
{
    return underflows.load();
}

//==============================================================================
bool PulseAudioIODevice::connect()
{
    jassert (context == nullptr && stream == nullptr);

    context = connectContext (mainloop, [this]
                              { return closing.load(); });
    if (context == nullptr)
        return false;

    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = (uint32_t) juce::roundToInt (sampleRate);
    sampleFormat.channels = numStreamChannels;

    pa_channel_map map {};
    pa_channel_map_init_stereo (&map);

    stream = pa_stream_new (context, "Playback", &sampleFormat, &map);
    if (stream == nullptr)
        return false;

    pa_stream_set_underflow_callback (stream, underflowCallback, this);

    const auto bytesPerBlock = (uint32_t) (blockSize * numStreamChannels * (int) sizeof (float));

    pa_buffer_attr attributes {};
    attributes.maxlength = (uint32_t) -1;
    attributes.tlength = (uint32_t) pa_usec_to_bytes ((pa_usec_t) queuedAudioMs * 1000, &sampleFormat);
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

    bool failed = false;
    const bool ready = iterateUntil (
        mainloop,
        [&]
        {
            const auto state = pa_stream_get_state (stream);
            failed = ! PA_STREAM_IS_GOOD (state);
            return state == PA_STREAM_READY || failed;
        },
        [this]
        { return closing.load(); },
        connectTimeoutMs);

    if (! ready || failed)
        return false;

    framesWritten = 0;
    queuedAheadSamples = 0;
    connected = true;
    return true;
}

void PulseAudioIODevice::disconnect()
{
    connected = false;

    if (stream != nullptr)
    {
        pa_stream_set_underflow_callback (stream, nullptr, nullptr);
        pa_stream_disconnect (stream);
        pa_stream_unref (stream);
        stream = nullptr;
    }

    if (context != nullptr)
    {
        pa_context_disconnect (context);
        pa_context_unref (context);
        context = nullptr;
    }
}

void PulseAudioIODevice::run()
{
    while (! threadShouldExit())
    {
        if (stream == nullptr && ! connect())
        {
            // The server is gone: stay silent and try again a little later.
            disconnect();
            wait (reconnectIntervalMs);
            continue;
        }

        if (! pump())
            disconnect();
    }
}

bool PulseAudioIODevice::pump()
{
    if (! PA_CONTEXT_IS_GOOD (pa_context_get_state (context)) || pa_stream_get_state (stream) != PA_STREAM_READY)
        return false;

    const auto bytesPerBlock = (size_t) (blockSize * numStreamChannels) * sizeof (float);

    for (;;)
    {
        if (threadShouldExit())
            break;

        const int requests = dropRequests.load();
        if (requests != dropsDone.load())
        {
            if (! replaceQueuedSound (requests))
                return false;
            continue;
        }

        const auto writable = pa_stream_writable_size (stream);
        if (writable == (size_t) -1)
            return false;

        if (writable < bytesPerBlock)
            break;

        if (! renderBlock (nextBlockPresentationNs(), interleaved.get(), requests))
            continue;

        if (pa_stream_write (stream, interleaved.get(), bytesPerBlock, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return false;

        framesWritten += blockSize;
    }

    // Sleeps until the server asks for more, the connection changes, or close() wakes it.
    return pa_mainloop_iterate (mainloop, 1, nullptr) >= 0;
}

bool PulseAudioIODevice::replaceQueuedSound (int requests)
{
    // The change asked for ran before the request was counted: every block rendered
    // from here on follows it.
    dropsDone = requests;

    // A whole queue is rendered first and written in one go at the server's read
    // position, over what it still holds: nothing of the old sound is left behind it,
    // and what the sink has already taken plays out untouched. A flush instead had the
    // sink rewind, and PulseAudio then lost the first 0.5 to 9 ms of the new sound, as
    // it does at the start of any stream (paplay's too, the same in two recordings).
    const auto* timing = pa_stream_get_timing_info (stream);
    const auto sinkUs = timing != nullptr ? timing->sink_usec : sinkLatencyUs;
    const auto firstHeardNs = monotonicNs() + sinkUs * 1000u;
    const auto blockNs = (uint64_t) ((double) blockSize * 1.0e9 / sampleRate);

    for (int block = 0; block < refillBlocks; ++block)
        if (! renderBlock (firstHeardNs + (uint64_t) block * blockNs,
                           refill.get() + (size_t) (block * blockSize * numStreamChannels), requests))
            return true; // another change came meanwhile: the next refill follows it

    const auto frames = refillBlocks * blockSize;
    if (pa_stream_write (stream, refill.get(), (size_t) (frames * numStreamChannels) * sizeof (float), nullptr, 0,
                         PA_SEEK_RELATIVE_ON_READ)
        < 0)
        return false;

    framesWritten = frames;
    return true;
}

bool PulseAudioIODevice::renderBlock (uint64_t presentationNs, float* destination, int requestsSeen)
{
    {
        const juce::ScopedLock sl (callbackLock);

        // A drop asked for since the caller looked: this block would already follow the
        // change but land behind the sound it replaces, so it is not rendered here.
        if (dropRequests.load() != requestsSeen)
            return false;

        juce::AudioIODeviceCallbackContext callbackContext;
        callbackContext.hostTimeNs = &presentationNs;

        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (nullptr, 0, renderBuffer.getArrayOfWritePointers(),
                                                        numActiveOutputs, blockSize, callbackContext);
        else
            renderBuffer.clear();
    }

    for (int channel = numActiveOutputs; channel < numStreamChannels; ++channel)
        renderBuffer.clear (channel, 0, blockSize);

    using Source = juce::AudioData::NonInterleavedSource<juce::AudioData::Float32, juce::AudioData::NativeEndian>;
    using Dest = juce::AudioData::InterleavedDest<juce::AudioData::Float32, juce::AudioData::NativeEndian>;
    juce::AudioData::interleaveSamples (Source { renderBuffer.getArrayOfReadPointers(), numStreamChannels },
                                        Dest { destination, numStreamChannels }, blockSize);
    return true;
}

uint64_t PulseAudioIODevice::nextBlockPresentationNs()
{
    const auto now = monotonicNs();
    pa_usec_t latencyUs = 0;
    int negative = 0;

    // The server's own figure, interpolated between its reports: what it holds ahead of
    // the next write, the sink's latency included. Until its first report the queue
    // holds what was written since the stream connected, at most its target.
    if (pa_stream_get_latency (stream, &latencyUs, &negative) == 0)
    {
        if (negative != 0)
            latencyUs = 0;

        if (const auto* timing = pa_stream_get_timing_info (stream))
            sinkLatencyUs = timing->sink_usec;
    }
    else
    {
        const auto queuedUs = juce::jmin ((double) framesWritten * 1.0e6 / sampleRate, queuedAudioMs * 1000.0);
        latencyUs = sinkLatencyUs + (pa_usec_t) queuedUs;
    }

    queuedAheadSamples = (int) ((double) latencyUs * sampleRate / 1.0e6);
    return now + (uint64_t) latencyUs * 1000u;
}

void PulseAudioIODevice::underflowCallback (pa_stream*, void* userData)
{
    ++static_cast<PulseAudioIODevice*> (userData)->underflows;
}
