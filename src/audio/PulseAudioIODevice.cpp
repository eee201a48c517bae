#include "PulseAudioIODevice.h"

#include "RealtimeScheduling.h"
#include "TimedAudioSourcePlayer.h"

#include <cmath>
#include <ctime>

namespace
{
constexpr int numStreamChannels = 2;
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

PulseAudioConnection::Server PulseAudioIODevice::probeServer (double& serverSampleRate)
{
    return PulseAudioConnection::probe (serverSampleRate, probeTimeoutMs);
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
    stampCapacity = refillBlocks + 4;
    stamps.allocate ((size_t) stampCapacity, true);
    stampNext = stampCount = 0;

    // The device thread connects: the server may take its time, or never answer.
    lastError = {};
    deviceOpen = true;

    // The thread asks for real-time scheduling itself once it runs (see run()).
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
        connection.wakeUp();
        stopThread (5000);
    }

    connected = false;
    connection.disconnect();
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

    // Whether or not its stream is up: one that connects later must know that the
    // player no longer waits to fall idle.
    if (auto* pulse = dynamic_cast<PulseAudioIODevice*> (manager.getCurrentAudioDevice()))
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
        idleAsked = false;
        ++dropRequests;
    }

    // The device thread may be asleep until the server asks for more.
    connection.wakeUp();
}

void PulseAudioIODevice::renderQueuedSoundAgainWith (juce::AudioDeviceManager& manager,
                                                     const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* pulse = dynamic_cast<PulseAudioIODevice*> (manager.getCurrentAudioDevice()))
    {
        {
            const juce::ScopedLock sl (pulse->callbackLock);
            change();
            ++pulse->renderAgainRequests;
        }

        pulse->connection.wakeUp();
        return;
    }

    const juce::ScopedLock sl (manager.getAudioCallbackLock());
    change();
}

void PulseAudioIODevice::setReplayableSource (juce::AudioDeviceManager& manager, ReplayableSource* source)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* pulse = dynamic_cast<PulseAudioIODevice*> (manager.getCurrentAudioDevice()))
    {
        const juce::ScopedLock sl (pulse->callbackLock);
        pulse->replayable = source;
    }
}

void PulseAudioIODevice::pauseOnceIdle (juce::AudioDeviceManager& manager)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* pulse = dynamic_cast<PulseAudioIODevice*> (manager.getCurrentAudioDevice()))
    {
        pulse->idleAsked = true;
        pulse->connection.wakeUp();
    }
}

int PulseAudioIODevice::getInputLatencyInSamples()
{
    return 0;
}

int PulseAudioIODevice::getXRunCount() const noexcept
{
    return connection.getUnderflowCount();
}

//==============================================================================
bool PulseAudioIODevice::connect()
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

void PulseAudioIODevice::run()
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

bool PulseAudioIODevice::pump()
{
    if (! connection.isReady())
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

        if (const int again = renderAgainRequests.load(); again != renderAgainDone)
        {
            renderAgainDone = again;
            if (! renderQueuedSoundAgain())
                return false;
            continue;
        }

        pauseIfIdle (requests);

        const auto writable = connection.getWritableBytes();
        if (writable == (size_t) -1)
            return false;

        if (writable < bytesPerBlock)
            break;

        const auto lastRenderedNs = nextBlockPresentationNs();
        if (! renderBlock (lastRenderedNs, interleaved.get(), requests))
            continue;

        if (! connection.write (interleaved.get(), bytesPerBlock, false))
            return false;

        framesWritten += blockSize;
        keepStamp (lastRenderedNs);
    }

    // Sleeps until the server asks for more, the connection changes, or close() wakes it.
    return connection.waitForEvents();
}

void PulseAudioIODevice::pauseIfIdle (int requestsSeen)
{
    if (! idleAsked.load() || connection.isPaused())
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

void PulseAudioIODevice::restTheDisplays (uint64_t fromNs, int requestsSeen)
{
    // A paused stream renders nothing, so the displays would keep what the last block
    // rendered left on them: a meter partway down its fall, or, where the server took
    // nothing before the pause, the reading they start with. The blocks of silence that
    // would have followed are rendered through the callback instead, stamped for when
    // they would have been heard, and not written: the displays come to rest as
    // silence leaves them. A drop asked for meanwhile ends this at once.
    const auto blockNs = (uint64_t) ((double) blockSize * 1.0e9 / sampleRate);
    const auto blocks = (int) std::ceil (restingSeconds * sampleRate / blockSize);

    for (int block = 0; block < blocks; ++block)
        if (! renderBlock (fromNs + (uint64_t) block * blockNs, interleaved.get(), requestsSeen))
            return;
}

bool PulseAudioIODevice::replaceQueuedSound (int requests)
{
    // The change asked for ran before the request was counted: every block rendered
    // from here on follows it. What is rendered anew follows any slider change too.
    dropsDone = requests;
    renderAgainDone = renderAgainRequests.load();

    // A paused stream resumes on the silence it holds, before the new sound is written
    // over it: PulseAudio's sink rewinds as a stream resumes, and lost the first 2.5 to
    // 3.5 ms of sound written before the resume; what it skips now is silence.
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

void PulseAudioIODevice::keepStamp (uint64_t presentationNs) noexcept
{
    stamps[stampNext] = presentationNs;
    stampNext = (stampNext + 1) % stampCapacity;
    stampCount = juce::jmin (stampCount + 1, stampCapacity);
}

bool PulseAudioIODevice::renderQueuedSoundAgain()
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
    const auto frames = juce::jmin (queuedFrames - marginFrames, stampCount * blockSize, refillBlocks * blockSize);

    if (frames <= 0)
        return true;

    const int blocks = (frames + blockSize - 1) / blockSize;
    const int skipped = blocks * blockSize - frames; // of the first block, left as it was
    const int firstStamp = (stampNext - blocks + stampCapacity) % stampCapacity;

    // The frame the server takes next is heard once the sink has played what it holds.
    // The blocks rendered again are stamped from there, and later blocks follow on.
    const auto readHeardNs = (double) nowNs + (double) sinkUs * 1000.0;
    const auto heardNs = [&] (int framesAfterRead)
    { return (uint64_t) std::llround (readHeardNs + (double) framesAfterRead * 1.0e9 / sampleRate); };
    const int firstFrame = queuedFrames - frames - skipped;

    {
        // Held throughout: no drop or other change comes between the blocks.
        const juce::ScopedLock sl (callbackLock);

        if (replayable == nullptr
            || ! replayable->renderAgain (TimedAudioSourcePlayer::hostTimeToMs (stamps[firstStamp]), blocks))
            return true;

        const int requests = dropRequests.load();
        for (int block = 0; block < blocks; ++block)
        {
            const auto stamp = heardNs (firstFrame + block * blockSize);
            stamps[(firstStamp + block) % stampCapacity] = stamp;
            renderBlock (stamp, refill.get() + (size_t) (block * blockSize * numStreamChannels), requests);
        }
    }

    if (! connection.writeOverLast (refill.get() + (size_t) (skipped * numStreamChannels),
                                    (size_t) (frames * numStreamChannels) * sizeof (float)))
        return false;

    presentation.anchor ((uint64_t) std::llround (readHeardNs), queuedFrames);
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
