#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

struct DBusMessage;

/** A name of the program's own on the session bus, and the thread that holds it.

    The thread connects, asks for the name and then does all the connection's reading
    and writing; each method call to the object path is handed to the message thread,
    and what the message thread sends is queued for the thread to write. So the message
    thread never waits on the bus: a slow or hung bus, or a flood of calls, delays only
    the answers.

    Without a session bus (none in the environment, none at the user's runtime
    directory), or with the name already taken, the thread ends and nothing is said:
    the program runs as it would without. A bus is never started for us (libdbus's
    autolaunch).

    Nothing ever waits for the thread: ending the object lets it go, and it closes the
    connection on its own. Message thread, except where a comment says otherwise. */
class SessionBusThread
{
public:
    /** Called on the message thread with each method call to the object path; the
        message is released when this returns. */
    using CallHandler = std::function<void (DBusMessage& call)>;

    SessionBusThread (juce::String busName, juce::String objectPath, CallHandler handler);
    ~SessionBusThread();

    /** Any thread: queues a message to be written (a reply or a signal) and takes over
        the reference. Dropped once the connection is gone or was never made. */
    void send (DBusMessage* message);

    /** Any thread: whether the name is held (nothing sent is heard before it is). */
    bool isConnected() const noexcept;

    /** Calls handed to the message thread and not yet answered there, at most: beyond
        them a call is answered at once with an error (a flood of calls must not fill
        the message thread's queue). */
    static constexpr int maxCallsInFlight = 256;

    // What the thread and the object share; the thread may outlive the object.
    struct Shared;

private:
    std::shared_ptr<Shared> shared;

    static void run (std::shared_ptr<Shared> shared);

    JUCE_DECLARE_NON_COPYABLE (SessionBusThread)
};
