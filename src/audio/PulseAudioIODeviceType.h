#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

class PulseAudioIODevice;
class QueuedOutput;

/** The PulseAudio server as a device type of JUCE's device manager: one output
    device, the server's default sink, listed where a server is found at its address
    (answering, or taking the connection and saying nothing yet).

    Message thread.
*/
class PulseAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "PulseAudio";
    static constexpr const char* outputDeviceName = "Default output (PulseAudio)";

    PulseAudioIODeviceType();

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    /** Adds this type to the manager after the framework's own types and opens the
        default output with two channels: through a PulseAudio server where one is
        there, otherwise through the framework's default device. Waits at most
        PulseAudioIODevice::probeTimeoutMs for a server that does not answer. The error text of
        the open is returned (empty on success). */
    static juce::String initialiseDefaultOutput (juce::AudioDeviceManager& deviceManager);

    /** The sound server's device that `device` is; nullptr for any other device (or none).
        Found among the live devices of this type, by address. */
    static PulseAudioIODevice* findDevice (const juce::AudioIODevice* device) noexcept;

    /** The same device as its queued output. */
    static QueuedOutput* findQueuedOutput (const juce::AudioIODevice* device) noexcept;

    /** Changes whenever one of this type's devices is made or deleted: a choice made by
        findQueuedOutput holds while it stays the same. */
    static int getDeviceGeneration() noexcept { return deviceGeneration; }

    /** Called by each device as it is made and deleted (message thread). */
    static void deviceMade (PulseAudioIODevice& device);
    static void deviceDeleted (PulseAudioIODevice& device);

private:
    static inline std::vector<PulseAudioIODevice*> liveDevices;
    static inline int deviceGeneration = 0;

    bool serverPresent = false;
    double serverSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulseAudioIODeviceType)
};
