#pragma once

/** ALSA's messages on standard error, less the one every start of a machine without a MIDI
    sequencer printed: "ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed".
    JUCE's device manager lists MIDI devices when it opens the audio output, which a player
    has no use for; where the kernel has no sequencer (no sound card, a container) ALSA
    reports the failed open, which read like a failure of the program. Every other message
    is printed as ALSA's own handler prints it.

    Installed once, before the first device manager is made (message thread).
*/
class AlsaErrorFilter
{
public:
    AlsaErrorFilter() = delete;

    static void install();
};
