#include "PulseAudioIODeviceType.h"

#include "PulseAudioIODevice.h"

PulseAudioIODeviceType::PulseAudioIODeviceType()
    : juce::AudioIODeviceType (typeName)
{
}

void PulseAudioIODeviceType::scanForDevices()
{
    // A server that takes the connection but does not answer is still the desktop's
    // sound: the device waits for it on its own thread. The framework's ALSA device
    // would instead reach the same server through ALSA's PulseAudio plugin, which
    // blocks the caller for its own 30-second timeout.
    serverPresent = PulseAudioIODevice::probeServer (serverSampleRate) != PulseAudioConnection::Server::none;
}

juce::StringArray PulseAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    if (wantInputNames || ! serverPresent)
        return {};

    return { outputDeviceName };
}

int PulseAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int PulseAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return ! asInput && findDevice (device) != nullptr ? 0 : -1;
}

PulseAudioIODevice* PulseAudioIODeviceType::findDevice (const juce::AudioIODevice* device) noexcept
{
    for (auto* live : liveDevices)
        if (live == device)
            return live;

    return nullptr;
}

QueuedOutput* PulseAudioIODeviceType::findQueuedOutput (const juce::AudioIODevice* device) noexcept
{
    return findDevice (device);
}

void PulseAudioIODeviceType::deviceMade (PulseAudioIODevice& device)
{
    JUCE_ASSERT_MESSAGE_THREAD
    liveDevices.push_back (&device);
    ++deviceGeneration;
}

void PulseAudioIODeviceType::deviceDeleted (PulseAudioIODevice& device)
{
    JUCE_ASSERT_MESSAGE_THREAD
    liveDevices.erase (std::remove (liveDevices.begin(), liveDevices.end(), &device), liveDevices.end());
    ++deviceGeneration;
}

bool PulseAudioIODeviceType::hasSeparateInputsAndOutputs() const
{
    return true;
}

juce::AudioIODevice* PulseAudioIODeviceType::createDevice (const juce::String& outputName, const juce::String&)
{
    if (outputName != outputDeviceName || ! serverPresent)
        return nullptr;

    return new PulseAudioIODevice (outputName, serverSampleRate);
}

juce::String PulseAudioIODeviceType::initialiseDefaultOutput (juce::AudioDeviceManager& deviceManager)
{
    // The framework's types are created and scanned first; this one comes after them.
    deviceManager.getAvailableDeviceTypes();

    auto type = std::make_unique<PulseAudioIODeviceType>();
    type->scanForDevices();
    deviceManager.addAudioDeviceType (std::move (type));

    // Naming the server's output as the preferred device makes its type the current
    // one where a server is there (answering or not); where none is, no device has that name and the
    // framework's default device type is opened as before.
    return deviceManager.initialise (0, 2, nullptr, true, outputDeviceName);
}
