/*
 * Tries to give the calling thread round-robin real-time scheduling, first by a direct system call
 * and, when that is refused, by asking rtkit over a private system bus connection. The rtkit route
 * runs in a fixed order: read the highest priority it grants, read its CPU time limit, lower this
 * process's own limit to fit, then make the request. Each failing step adds its reason to the
 * result's text and returns refused, so the log line shows the whole chain of refusals.
 */
#include "RealtimeScheduling.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr const char* rtkitService = "org.freedesktop.RealtimeKit1";
constexpr const char* rtkitPath = "/org/freedesktop/RealtimeKit1";

juce::String errorText (int error)
{
    return std::strerror (error);
}

bool setCallingThreadRoundRobin (int priority, int& error)
{
    sched_param param {};
    param.sched_priority = priority;

    // pid 0: the calling thread only.
    if (sched_setscheduler (0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return true;

    // Copied at once, since a later library call may overwrite errno before the text is made.
    error = errno;
    return false;
}

/** A private connection to the system bus, closed when it goes: a shared one would
    outlive this call and be shared with whatever else in the process uses libdbus. */
struct SystemBus
{
    SystemBus()
    {
        dbus_error_init (&error);
        connection = dbus_bus_get_private (DBUS_BUS_SYSTEM, &error);

        // A bus that goes away must not take the process with it.
        if (connection != nullptr)
            dbus_connection_set_exit_on_disconnect (connection, FALSE);
    }

    ~SystemBus()
    {
        // Null when the bus could not be reached. libdbus wants a private connection closed before
        // its last reference is dropped; the error is freed either way, as it may hold the reason
        // for the failed connection.
        if (connection != nullptr)
        {
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }

        dbus_error_free (&error);
    }

    juce::String lastError() const
    {
        // The error stays unset when a reply came but held no usable value, hence the fallback
        // text.
        return dbus_error_is_set (&error) ? juce::String (error.message) : juce::String ("no answer");
    }

    /** Sends `message` (taken) and waits for the reply; nullptr on an error or no answer. */
    DBusMessage* call (DBusMessage* message)
    {
        if (message == nullptr)
            return nullptr;

        // Clears what an earlier call left, so that lastError() tells of this one; libdbus also
        // requires an unset error to be passed in.
        dbus_error_free (&error);
        dbus_error_init (&error);
        auto* reply = dbus_connection_send_with_reply_and_block (connection, message,
                                                                 RealtimeScheduling::busTimeoutMs, &error);
        // Sending does not take over the caller's reference, so it is dropped here whether or not
        // a reply came. The reply belongs to the caller, which must unref it.
        dbus_message_unref (message);
        return reply;
    }

    /** One of rtkit's integer properties (it gives them as int32 or int64). */
    bool getIntegerProperty (const char* name, long long& value)
    {
        auto* message = dbus_message_new_method_call (rtkitService, rtkitPath, "org.freedesktop.DBus.Properties", "Get");
        if (message == nullptr)
            return false;

        const char* interface = rtkitService;
        // libdbus takes the address of each value, for strings the address of the pointer, and the
        // list must end with DBUS_TYPE_INVALID.
        dbus_message_append_args (message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);

        auto* reply = call (message);
        if (reply == nullptr)
            return false;

        bool found = false;
        DBusMessageIter iter, variant;

        // Get wraps the property in a variant, so the number is one level down. With another type
        // `value` is left as it was and false is returned.
        if (dbus_message_iter_init (reply, &iter) && dbus_message_iter_get_arg_type (&iter) == DBUS_TYPE_VARIANT)
        {
            dbus_message_iter_recurse (&iter, &variant);

            if (dbus_message_iter_get_arg_type (&variant) == DBUS_TYPE_INT32)
            {
                dbus_int32_t v = 0;
                dbus_message_iter_get_basic (&variant, &v);
                value = v;
                found = true;
            }
            else if (dbus_message_iter_get_arg_type (&variant) == DBUS_TYPE_INT64)
            {
                dbus_int64_t v = 0;
                dbus_message_iter_get_basic (&variant, &v);
                value = v;
                found = true;
            }
        }

        dbus_message_unref (reply);
        return found;
    }

    bool makeThreadRealtime (pid_t thread, int priority)
    {
        auto* message = dbus_message_new_method_call (rtkitService, rtkitPath, rtkitService, "MakeThreadRealtime");
        if (message == nullptr)
            return false;

        dbus_uint64_t tid = (dbus_uint64_t) thread;
        dbus_uint32_t prio = (dbus_uint32_t) priority;
        dbus_message_append_args (message, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32, &prio, DBUS_TYPE_INVALID);

        auto* reply = call (message);
        if (reply == nullptr)
            return false;

        // A refusal arrives as a null reply with the error set, so a reply of whatever content
        // means the request was granted.
        dbus_message_unref (reply);
        return true;
    }

    DBusError error;
    DBusConnection* connection = nullptr;
};

/** rtkit grants only to a process whose RLIMIT_RTTIME is set and within its own limit. */
bool limitRealtimeCpuTime (long long maxUs, juce::String& why)
{
    rlimit limit {};
    if (getrlimit (RLIMIT_RTTIME, &limit) != 0)
    {
        why = "RLIMIT_RTTIME: " + errorText (errno);
        return false;
    }

    const auto wanted = (rlim_t) juce::jmin (maxUs, RealtimeScheduling::rtTimeLimitUs);
    // Nothing to change when the hard limit is already low enough and the soft one equals it.
    // Otherwise both are set to the smaller of the hard limit and `wanted`: with no hard limit and
    // 200000 wanted both become 200000; with a hard limit of 150000 and a soft one of 100000 both
    // become 150000.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= wanted && limit.rlim_cur == limit.rlim_max)
        return true;

    // Lowering a limit needs no privilege.
    limit.rlim_cur = limit.rlim_max = (limit.rlim_max == RLIM_INFINITY ? wanted : juce::jmin (limit.rlim_max, wanted));
    if (setrlimit (RLIMIT_RTTIME, &limit) != 0)
    {
        why = "RLIMIT_RTTIME: " + errorText (errno);
        return false;
    }

    return true;
}
} // namespace

RealtimeScheduling::Result RealtimeScheduling::makeCallingThreadRealtime (int priority)
{
    Result result;
    // Also keeps the upper bound of the later clamp to rtkit's maximum at 1 or more.
    priority = juce::jlimit (1, 99, priority);

    int error = 0;
    if (setCallingThreadRoundRobin (priority, error))
    {
        result.outcome = Outcome::grantedDirectly;
        result.priority = priority;
        return result;
    }

    result.why = "SCHED_RR: " + errorText (error);

    SystemBus bus;
    if (bus.connection == nullptr)
    {
        result.why << "; no system bus (" << bus.lastError() << ")";
        return result;
    }

    long long maxPriority = 0;
    if (! bus.getIntegerProperty ("MaxRealtimePriority", maxPriority))
    {
        result.why << "; rtkit: " << bus.lastError();
        return result;
    }

    if (maxPriority < 1)
    {
        result.why << "; rtkit grants no real-time priority";
        return result;
    }

    // The result of the query is ignored on purpose: if it fails, the default set here stands.
    long long maxRtTimeUs = rtTimeLimitUs;
    bus.getIntegerProperty ("RTTimeUSecMax", maxRtTimeUs);

    juce::String limitWhy;
    if (! limitRealtimeCpuTime (maxRtTimeUs, limitWhy))
    {
        result.why << "; " << limitWhy;
        return result;
    }

    // The smaller of the two priorities: asking for 50 where rtkit allows 20 gives 20, asking for
    // 10 gives 10.
    const auto granted = (int) juce::jlimit (1LL, (long long) priority, maxPriority);
    // rtkit needs the kernel's thread id, which differs from the process id on all but the main
    // thread.
    const auto thread = (pid_t) syscall (SYS_gettid);

    if (! bus.makeThreadRealtime (thread, granted))
    {
        result.why << "; rtkit: " << bus.lastError();
        return result;
    }

    result.outcome = Outcome::grantedByRtkit;
    result.priority = granted;
    // Drops the text of the direct refusal, since the thread got its priority after all.
    result.why = {};
    return result;
}

juce::String RealtimeScheduling::describe (const Result& result)
{
    switch (result.outcome)
    {
        case Outcome::grantedDirectly:
            return "real-time scheduling (SCHED_RR " + juce::String (result.priority) + ")";
        case Outcome::grantedByRtkit:
            return "real-time scheduling from rtkit (SCHED_RR " + juce::String (result.priority) + ")";
        case Outcome::refused:
            break;
    }

    return "no real-time scheduling (" + result.why + ")";
}
