/*
 * Presents the render thread to JUCE as an audio device. Opening fixes the rate, block size and
 * channel mask and hands them to the render thread; starting then swaps a callback into that
 * thread, and stopping swaps it out again. The queued-output calls, the latency and the underflow
 * count are passed straight on to the same thread, so little state is kept here beyond the
 * settings of the last open. A callback is accepted only between open and close.
 */
#include "PulseAudioIODevice.h"

#include "PulseAudioIODeviceType.h"

PulseAudioIODevice::PulseAudioIODevice (const juce::String& deviceName, double serverSampleRate)
    : juce::AudioIODevice (deviceName, PulseAudioIODeviceType::typeName),
      serverRate (serverSampleRate)
{
    PulseAudioIODeviceType::deviceMade (*this);
}

PulseAudioIODevice::~PulseAudioIODevice()
{
    // Closed while still listed as live, so the callback is told of the stop before the device
    // disappears from lookups.
    close();
    PulseAudioIODeviceType::deviceDeleted (*this);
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
    // A server at 48000 adds nothing; one at 16000 is appended last, and the sort below moves it
    // to the front.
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
    // Drops all channels above the stereo pair. With bits 0, 1 and 3 set, the highest is 3, so
    // four bits from bit 2 are cleared and two outputs remain. An empty mask gives a highest bit
    // of -1, hence zero outputs.
    activeOutputs.setRange (PulseAudioConnection::numStreamChannels, juce::jmax (0, activeOutputs.getHighestBit() + 1), false);
    numActiveOutputs = activeOutputs.getHighestBit() + 1;

    // The render thread connects: the server may take its time, or never answer.
    lastError = {};
    // Open here means settings accepted, not server connected, so start() can install a callback
    // before any stream exists.
    deviceOpen = true;
    renderThread.startRendering (sampleRate, blockSize, numActiveOutputs);

    return {};
}

void PulseAudioIODevice::close()
{
    stop();
    renderThread.stopRendering();
    deviceOpen = false;
}

bool PulseAudioIODevice::isOpen()
{
    return deviceOpen;
}

void PulseAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    // Starting the callback already installed does nothing, so its playback is not interrupted.
    if (! deviceOpen || newCallback == nullptr || newCallback == renderThread.currentCallback())
        return;

    stop();
    // Prepared before the exchange, so the render thread never gets a callback that does not yet
    // know the rate and block size.
    newCallback->audioDeviceAboutToStart (this);
    renderThread.exchangeCallback (newCallback);
}

void PulseAudioIODevice::stop()
{
    // The exchange hands back the old callback just once, so a repeated stop notifies nobody
    // twice.
    if (auto* old = renderThread.exchangeCallback (nullptr))
        old->audioDeviceStopped();
}

bool PulseAudioIODevice::isPlaying()
{
    return renderThread.currentCallback() != nullptr;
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
    return renderThread.getQueuedAheadSamples();
}

void PulseAudioIODevice::replaceQueuedSound (const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Whether or not its stream is up: one that connects later must know that the
    // player no longer waits for it to drain.
    renderThread.replaceQueuedSound (change);
}

void PulseAudioIODevice::renderQueuedSoundAgain (const std::function<void()>& change)
{
    JUCE_ASSERT_MESSAGE_THREAD
    renderThread.renderQueuedSoundAgain (change);
}

void PulseAudioIODevice::setReplayableSource (ReplayableSource* source)
{
    JUCE_ASSERT_MESSAGE_THREAD
    renderThread.setReplayableSource (source);
}

void PulseAudioIODevice::pauseOnceDrained()
{
    JUCE_ASSERT_MESSAGE_THREAD
    renderThread.pauseOnceDrained();
}

int PulseAudioIODevice::getInputLatencyInSamples()
{
    return 0;
}

int PulseAudioIODevice::getXRunCount() const noexcept
{
    return renderThread.getUnderflowCount();
}
