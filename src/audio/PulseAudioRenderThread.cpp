#include "PulseAudioRenderThread.h"

#include "QueueRewritePlan.h"
#include "RealtimeScheduling.h"
#include "TimedAudioSourcePlayer.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace
{
constexpr int numStreamChannels = PulseAudioConnection::numStreamChannels;
constexpr int connectTimeoutMs = 3000;
constexpr int reconnectIntervalMs = 500;

/** CLOCK_MONOTONIC in ns: the clock of juce::Time::getMillisecondCounterHiRes. */
uint64_t monotonicNs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (uint64_t) t.tv_sec * 1000000000u + (uint64_t) t.tv_nsec;
}
} // namespace

PulseAudioRenderThread::PulseAudioRenderThread()
    : juce::Thread ("Lumetra audio") // at most 15 characters, or Linux keeps no name
{
}

PulseAudioRenderThread::~PulseAudioRenderThread()
{
    stopRendering();
}

void PulseAudioRenderThread::startRendering (double newSampleRate, int newBlockSize, int activeOutputs)
{
    stopRendering();

    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numActiveOutputs = activeOutputs;

    closing = false;
    renderBuffer.setSize (numStreamChannels, blockSize);
    interleaved.allocate ((size_t) (numStreamChannels * blockSize), true);
    refillBlocks = (int) std::ceil (sampleRate * queuedAudioMs / 1000.0 / blockSize);
    refill.allocate ((size_t) (numStreamChannels * blockSize * refillBlocks), true);
    stampCapacity = refillBlocks + 4;
    stamps.allocate ((size_t) stampCapacity, true);
    stampNext = stampCount = 0;

    // The thread asks for real-time scheduling itself once it runs (see run()).
    startThread (juce::Thread::Priority::highest);
}

void PulseAudioRenderThread::stopRendering()
{
    closing = true;

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        connection.wakeUp();
        stopThread (5000);
    }

    connected = false;
    connection.disconnect();
}

juce::AudioIODeviceCallback* PulseAudioRenderThread::exchangeCallback (juce::AudioIODeviceCallback* newCallback)
{
    const juce::ScopedLock sl (callbackLock);
    std::swap (newCallback, callback);
    return newCallback;
}

juce::AudioIODeviceCallback* PulseAudioRenderThread::currentCallback() const
{
    const juce::ScopedLock sl (callbackLock);
    return callback;
}

void PulseAudioRenderThread::replaceQueuedSound (const std::function<void()>& change)
{
    // Under the lock the thread renders with: the first block rendered after the change
    // also sees the request, and the queue goes before that block is written.
    {
        const juce::ScopedLock sl (callbackLock);
        change();
        drainAsked = false;
        ++replaceRequests;
    }

    // The thread may be asleep until the server asks for more.
    connection.wakeUp();
}

void PulseAudioRenderThread::renderQueuedSoundAgain (const std::function<void()>& change)
{
    {
        const juce::ScopedLock sl (callbackLock);
        change();
        ++renderAgainRequests;
    }

    connection.wakeUp();
}

void PulseAudioRenderThread::setReplayableSource (ReplayableSource* source)
{
    const juce::ScopedLock sl (callbackLock);
    replayable = source;
}

void PulseAudioRenderThread::pauseOnceDrained()
{
    drainAsked = true;
    connection.wakeUp();
}

bool PulseAudioRenderThread::connect()
{
    if (! connection.connect (
            sampleRate, blockSize, queuedAudioMs, [this]
            { return closing.load(); },
            connectTimeoutMs))
        return false;

    framesWritten = 0;
    stampCount = 0;
    presentation.prepare (sampleRate, blockSize);
    queuedAheadSamples = 0;
    pauseAtNs = 0;
    pausedWhileIdle = false;
    connected = true;
    return true;
}

void PulseAudioRenderThread::run()
{
    // A desktop user gets real-time scheduling from rtkit, root and an rtprio limit
    // directly. Without it a busy machine delays blocks, which the queue's length absorbs.
    const auto scheduling = RealtimeScheduling::makeCallingThreadRealtime (realtimePriority);
    juce::Logger::writeToLog ("Lumetra audio: " + RealtimeScheduling::describe (scheduling));

    while (! threadShouldExit())
    {
        if (! connected && ! connect())
        {
            // The server is gone: stay silent and try again a little later.
            connection.disconnect();
            wait (reconnectIntervalMs);
            continue;
        }

        if (! pump())
        {
            connected = false;
            connection.disconnect();
        }
    }
}

bool PulseAudioRenderThread::pump()
{
    if (! connection.isReady())
        return false;

    const auto bytesPerBlock = (size_t) (blockSize * numStreamChannels) * sizeof (float);

    for (;;)
    {
        if (threadShouldExit())
            break;

        const int requests = replaceRequests.load();
        if (requests != replacesDone.load())
        {
            if (! refillQueue (requests))
                return false;
            continue;
        }

        if (const int again = renderAgainRequests.load(); again != renderAgainDone)
        {
            renderAgainDone = again;
            if (! rewriteQueue())
                return false;
            continue;
        }

        pauseIfDrained (requests);

        const auto writable = connection.getWritableBytes();
        if (writable == (size_t) -1)
            return false;

        if (writable < bytesPerBlock)
            break;

        const auto lastRenderedNs = nextBlockPresentationNs();
        if (connection.isPaused())
        {
            // Corked while idle, the stream still takes what the server asked for before
            // the cork reached it. Idle, the chain would render silence; once the pause is
            // reported it no longer runs, so the displays stay as they came to rest.
            std::fill_n (interleaved.get(), (size_t) (blockSize * numStreamChannels), 0.0f);
        }
        else if (! renderBlock (lastRenderedNs, interleaved.get(), requests))
        {
            continue;
        }

        if (! connection.write (interleaved.get(), bytesPerBlock, false))
            return false;

        framesWritten += blockSize;
        keepStamp (lastRenderedNs);
    }

    // Sleeps until the server asks for more, the connection changes, or close() wakes it.
    return connection.waitForEvents();
}

void PulseAudioRenderThread::pauseIfDrained (int requestsSeen)
{
    if (! drainAsked.load() || connection.isPaused())
        return;

    const auto now = monotonicNs();

    if (pauseAtNs == 0)
    {
        // What the server holds now is heard first: the end of a file, or a Stop's silence.
        uint64_t latencyUs = (uint64_t) queuedAudioMs * 1000u;
        connection.getLatencyUs (latencyUs);
        pauseAtNs = now + latencyUs * 1000u;
        return;
    }

    if (now >= pauseAtNs)
    {
        restTheDisplays (now, requestsSeen);
        connection.setPaused (true);
        pausedWhileIdle = true;
        pauseAtNs = 0;
    }
}

void PulseAudioRenderThread::restTheDisplays (uint64_t fromNs, int requestsSeen)
{
    // A paused stream renders nothing, so the displays would keep what the last block
    // rendered left on them: a meter partway down its fall, or, where the server took
    // nothing before the pause, the reading they start with. The blocks of silence that
    // would have followed are rendered through the callback instead, stamped for when
    // they would have been heard, and not written: the displays come to rest as
    // silence leaves them. A replace asked for meanwhile ends this at once.
    const auto blockNs = (uint64_t) ((double) blockSize * 1.0e9 / sampleRate);
    const auto blocks = (int) std::ceil (restingSeconds * sampleRate / blockSize);

    for (int block = 0; block < blocks; ++block)
        if (! renderBlock (fromNs + (uint64_t) block * blockNs, interleaved.get(), requestsSeen))
            return;
}

bool PulseAudioRenderThread::refillQueue (int requests)
{
    // The change asked for ran before the request was counted: every block rendered
    // from here on follows it. What is rendered anew follows any slider change too.
    replacesDone = requests;
    renderAgainDone = renderAgainRequests.load();

    // A paused stream resumes on the silence it holds, before the new sound is written
    // over it: PulseAudio's sink rewinds as a stream resumes, and lost the first 2.5 to
    // 3.5 ms of sound written before the resume; what it skips now is silence. Seen with
    // PulseAudio 16.1 (PipeWire 0.3.65 lost nothing either way); the order can go once
    // a server keeps what is written before a resume, which the output timing test's
    // first-sample check shows.
    if (connection.isPaused())
    {
        connection.setPaused (false);
        pausedWhileIdle = false;
    }

    // A whole queue is rendered first and written in one go at the server's read
    // position, over what it still holds: nothing of the old sound is left behind it,
    // and what the sink has already taken plays out untouched. A flush instead had the
    // sink rewind, and PulseAudio then lost the first 0.5 to 9 ms of the new sound, as
    // it does at the start of any stream (paplay's too, the same in two recordings).
    // PulseAudio 16.1; a flush would do once a server loses nothing after a rewind (the
    // output timing test's ramp shows whether every sample comes in order).
    const auto sinkUs = connection.getSinkLatencyUs (sinkLatencyUs);
    const auto firstHeardNs = monotonicNs() + sinkUs * 1000u;
    const auto blockNs = (uint64_t) ((double) blockSize * 1.0e9 / sampleRate);

    for (int block = 0; block < refillBlocks; ++block)
        if (! renderBlock (firstHeardNs + (uint64_t) block * blockNs,
                           refill.get() + (size_t) (block * blockSize * numStreamChannels), requests))
            return true; // another change came meanwhile: the next refill follows it

    const auto frames = refillBlocks * blockSize;
    if (! connection.write (refill.get(), (size_t) (frames * numStreamChannels) * sizeof (float), true))
        return false;

    pauseAtNs = 0;
    framesWritten = frames;
    presentation.anchor (firstHeardNs, frames);

    stampCount = 0;
    for (int block = 0; block < refillBlocks; ++block)
        keepStamp (firstHeardNs + (uint64_t) block * blockNs);

    return true;
}

void PulseAudioRenderThread::keepStamp (uint64_t presentationNs) noexcept
{
    stamps[stampNext] = presentationNs;
    stampNext = (stampNext + 1) % stampCapacity;
    stampCount = juce::jmin (stampCount + 1, stampCapacity);
}

bool PulseAudioRenderThread::rewriteQueue()
{
    // Paused, the server holds silence that stays silence: nothing to render again.
    if (connection.isPaused() || stampCount == 0)
        return true;

    // Where the server stands now: what it holds beyond the margin can be written over,
    // a whole number of frames counted back from the end of the last block written.
    int64_t queuedBytes = 0;
    uint64_t sinkUs = 0;
    if (! connection.measureQueue (timingTimeoutMs, queuedBytes, sinkUs))
    {
        uint64_t latencyUs = 0;
        if (! connection.getLatencyUs (latencyUs))
            return true; // no timing from the server yet: the change comes after the queue

        sinkUs = connection.getSinkLatencyUs (sinkLatencyUs);
        queuedBytes = (int64_t) ((double) (latencyUs - juce::jmin (latencyUs, sinkUs)) * sampleRate / 1.0e6)
                      * numStreamChannels * (int64_t) sizeof (float);
    }

    const auto nowNs = monotonicNs();
    const auto queuedFrames = (int) (queuedBytes / (numStreamChannels * (int64_t) sizeof (float)));
    const auto marginFrames = (int) std::ceil (rewriteMarginUs * sampleRate / 1.0e6);
    const auto plan = QueueRewritePlan::make (queuedFrames, marginFrames, stampCount, blockSize, refillBlocks,
                                              stampNext, stampCapacity);

    if (plan.isEmpty())
        return true;

    // The frame the server takes next is heard once the sink has played what it holds.
    // The blocks rendered again are stamped from there, and later blocks follow on.
    const auto readHeardNs = (double) nowNs + (double) sinkUs * 1000.0;
    const auto heardNs = [&] (int framesAfterRead)
    { return (uint64_t) std::llround (readHeardNs + (double) framesAfterRead * 1.0e9 / sampleRate); };

    {
        // Held throughout: no replace or other change comes between the blocks.
        const juce::ScopedLock sl (callbackLock);

        if (replayable == nullptr
            || ! replayable->renderAgain (TimedAudioSourcePlayer::hostTimeToMs (stamps[plan.firstStamp]), plan.blocks))
            return true;

        const int requests = replaceRequests.load();
        for (int block = 0; block < plan.blocks; ++block)
        {
            const auto stamp = heardNs (plan.firstFrame + block * blockSize);
            stamps[(plan.firstStamp + block) % stampCapacity] = stamp;
            renderBlock (stamp, refill.get() + (size_t) (block * blockSize * numStreamChannels), requests);
        }
    }

    if (! connection.writeOverLast (refill.get() + (size_t) (plan.skipped * numStreamChannels),
                                    (size_t) (plan.frames * numStreamChannels) * sizeof (float)))
        return false;

    presentation.anchor ((uint64_t) std::llround (readHeardNs), queuedFrames);
    return true;
}

bool PulseAudioRenderThread::renderBlock (uint64_t presentationNs, float* destination, int requestsSeen)
{
    {
        const juce::ScopedLock sl (callbackLock);

        // A replace asked for since the caller looked: this block would already follow the
        // change but land behind the sound it replaces, so it is not rendered here.
        if (replaceRequests.load() != requestsSeen)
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

uint64_t PulseAudioRenderThread::nextBlockPresentationNs()
{
    const auto now = monotonicNs();
    uint64_t latencyUs = 0;

    // The server's own figure, interpolated between its reports: what it holds ahead of
    // the next write, the sink's latency included. Until its first report the queue
    // holds what was written since the stream connected, at most its target.
    if (connection.getLatencyUs (latencyUs))
    {
        sinkLatencyUs = connection.getSinkLatencyUs (sinkLatencyUs);
    }
    else
    {
        const auto queuedUs = juce::jmin ((double) framesWritten * 1.0e6 / sampleRate, queuedAudioMs * 1000.0);
        latencyUs = sinkLatencyUs + (uint64_t) queuedUs;
    }

    const auto heardNs = presentation.nextBlock (now + latencyUs * 1000u);
    queuedAheadSamples = heardNs > now ? (int) ((double) (heardNs - now) * sampleRate / 1.0e9) : 0;
    return heardNs;
}
