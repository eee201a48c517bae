#pragma once

#include <juce_core/juce_core.h>

/** Real-time scheduling for the calling thread, asked for as desktop programs ask for it.

    First directly (SCHED_RR, which root or an rtprio limit allows), then through rtkit,
    the desktop's broker of real-time scheduling, on the system bus (D-Bus service
    org.freedesktop.RealtimeKit1, as libpulse and PipeWire ask it). Either way with
    SCHED_RESET_ON_FORK, so a child the thread forks does not inherit it, and with
    RLIMIT_RTTIME set first, as rtkit demands, so a thread that spins is stopped by the
    kernel instead of freezing the desktop.

    Any thread, for itself; it may block for up to `busTimeoutMs` on the bus.
*/
class RealtimeScheduling
{
public:
    enum class Outcome
    {
        grantedDirectly,
        grantedByRtkit,
        refused
    };

    struct Result
    {
        Outcome outcome = Outcome::refused;
        int priority = 0; // the SCHED_RR priority granted; 0 when refused
        juce::String why; // when refused: what the system and rtkit said
    };

    /** Makes the calling thread SCHED_RR at `priority` (1 to 99), or at the highest
        priority rtkit allows if that is lower. */
    static Result makeCallingThreadRealtime (int priority);

    /** One line for the log: what the thread got, and from whom. */
    static juce::String describe (const Result& result);

    /** How long an answer from the system bus may take: rtkit answers in milliseconds;
        a bus that says nothing for this long is not waited for further. */
    static constexpr int busTimeoutMs = 1000;

    /** The CPU time a real-time thread may take between two blocking calls, in µs, as
        libpulse and PipeWire set it (rtkit allows up to 200 ms by default). */
    static constexpr long long rtTimeLimitUs = 200000;
};
