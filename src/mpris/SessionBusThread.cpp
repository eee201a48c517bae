/*
 * Carries D-Bus messages between a thread that alone polls the connection and JUCE's message
 * thread. Incoming calls go from the dispatch in run through handleMessage to callAsync; outgoing
 * messages go from send into the outbox, and an eventfd wakes the poll so that run writes them.
 * Both sides reach each other only through Shared, which the object, the thread and each posted
 * call own together, so whichever ends last frees it.
 */
#include "SessionBusThread.h"

#include <dbus/dbus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

struct SessionBusThread::Shared
{
    juce::String busName, objectPath;
    CallHandler handler; // read on the message thread only

    // An eventfd, or -1 if none could be made; then no thread starts and connected stays false.
    int wakeFd = -1;
    std::atomic<bool> stopping { false }, connected { false };
    std::atomic<int> callsInFlight { 0 };

    std::mutex outboxLock;
    std::deque<DBusMessage*> outbox;

    // Runs once no owner is left, so no lock is needed; it releases what was queued but never
    // taken by the thread.
    ~Shared()
    {
        for (auto* message : outbox)
            dbus_message_unref (message);

        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    // Adds 1 to the eventfd's counter, which stays readable until read: a wake that comes before
    // the poll is not lost.
    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
};

namespace
{
using MessageRef = std::shared_ptr<DBusMessage>;

// Takes a reference of its own, since libdbus may drop its reference once handleMessage returns,
// before the posted call has run.
MessageRef hold (DBusMessage* message)
{
    dbus_message_ref (message);
    return MessageRef (message, dbus_message_unref);
}

/** The session bus's address as libdbus finds it, without its autolaunch: the
    environment's, else the socket systemd and dbus-user-session keep in the runtime
    directory. Empty when there is none. */
std::string sessionBusAddress()
{
    // A variable that is set but empty counts as unset.
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return address;

    const char* runtimeDir = std::getenv ("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || *runtimeDir == 0)
        return {};

    const auto socketPath = std::string (runtimeDir) + "/bus";
    struct stat info
    {
    };
    if (::stat (socketPath.c_str(), &info) != 0 || ! S_ISSOCK (info.st_mode))
        return {};

    // Bytes with a meaning in an address are escaped, so a space becomes %20; /run/user/1000 gives
    // unix:path=/run/user/1000/bus.
    char* escaped = dbus_address_escape_value (socketPath.c_str());
    if (escaped == nullptr)
        return {};

    std::string address = std::string ("unix:path=") + escaped;
    dbus_free (escaped);
    return address;
}

/** Bus thread: a method call to the object path, handed to the message thread. */
DBusHandlerResult handleMessage (DBusConnection* connection, DBusMessage* message, void* data)
{
    auto& shared = *static_cast<std::shared_ptr<SessionBusThread::Shared>*> (data);

    if (dbus_message_get_type (message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    // Only the bus thread raises the count, so testing before adding cannot overshoot: at 255 a
    // call is let in and makes 256, the next is refused.
    if (shared->callsInFlight.load() >= SessionBusThread::maxCallsInFlight)
    {
        if (! dbus_message_get_no_reply (message))
            if (auto* error = dbus_message_new_error (message, DBUS_ERROR_LIMITS_EXCEEDED, "Too many calls at once"))
            {
                dbus_connection_send (connection, error, nullptr);
                dbus_message_unref (error);
            }

        return DBUS_HANDLER_RESULT_HANDLED;
    }

    ++shared->callsInFlight;
    juce::MessageManager::callAsync ([shared, call = hold (message)]
                                     {
                                         // Lowered even when stopping, and before the handler
                                         // runs.
                                         --shared->callsInFlight;
                                         // The destructor sets stopping on this same thread, so
                                         // the handler either finishes before it or is not called.
                                         if (! shared->stopping)
                                             shared->handler (*call); });
    return DBUS_HANDLER_RESULT_HANDLED;
}
} // namespace

SessionBusThread::SessionBusThread (juce::String busName, juce::String objectPath, CallHandler handler)
    : shared (std::make_shared<Shared>())
{
    shared->busName = std::move (busName);
    shared->objectPath = std::move (objectPath);
    shared->handler = std::move (handler);
    // Non-blocking, so neither a wake nor a read can stall its thread.
    shared->wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (shared->wakeFd < 0)
        return;

    // The thread gets its own reference to Shared, filled in completely before it starts.
    std::thread (run, shared).detach();
}

SessionBusThread::~SessionBusThread()
{
    shared->stopping = true;
    if (shared->wakeFd >= 0)
        shared->wake();
}

void SessionBusThread::send (DBusMessage* message)
{
    if (message == nullptr)
        return;

    if (! shared->connected || shared->stopping)
    {
        dbus_message_unref (message);
        return;
    }

    {
        // Queued before the wake, so the thread finds the message when it comes round to swap the
        // outbox.
        const std::lock_guard<std::mutex> lock (shared->outboxLock);
        shared->outbox.push_back (message);
    }
    shared->wake();
}

bool SessionBusThread::isConnected() const noexcept
{
    return shared->connected && ! shared->stopping;
}

void SessionBusThread::run (std::shared_ptr<Shared> shared)
{
    juce::Thread::setCurrentThreadName ("Session bus");
    dbus_threads_init_default();

    const auto address = sessionBusAddress();
    if (address.empty())
        return;

    DBusError error;
    dbus_error_init (&error);
    DBusConnection* connection = dbus_connection_open_private (address.c_str(), &error);
    if (connection == nullptr)
    {
        dbus_error_free (&error);
        return;
    }

    // The bus going away ends this thread, never the program.
    dbus_connection_set_exit_on_disconnect (connection, FALSE);

    auto handlerData = std::make_unique<std::shared_ptr<Shared>> (shared);
    const DBusObjectPathVTable vtable { nullptr, handleMessage, nullptr, nullptr, nullptr, nullptr };

    // Each step runs only if the one before succeeded, so error is never passed on already set.
    // Calls arriving meanwhile wait in libdbus until the loop dispatches them.
    const bool named = dbus_bus_register (connection, &error)
                       && dbus_bus_request_name (connection, shared->busName.toRawUTF8(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
                              == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
                       && dbus_connection_register_object_path (connection, shared->objectPath.toRawUTF8(), &vtable,
                                                                handlerData.get());
    dbus_error_free (&error);

    int busFd = -1;
    if (named && dbus_connection_get_unix_fd (connection, &busFd))
    {
        shared->connected = true;

        while (! shared->stopping && dbus_connection_get_is_connected (connection))
        {
            std::deque<DBusMessage*> toSend;
            {
                const std::lock_guard<std::mutex> lock (shared->outboxLock);
                // Swapping keeps the lock short: senders don't wait while messages are handed to
                // libdbus.
                toSend.swap (shared->outbox);
            }

            for (auto* message : toSend)
            {
                dbus_connection_send (connection, message, nullptr);
                dbus_message_unref (message);
            }

            // Dispatched before polling, because messages libdbus has already read no longer make
            // the socket readable.
            while (dbus_connection_dispatch (connection) == DBUS_DISPATCH_DATA_REMAINS)
            {
            }

            // Woken by the bus, by something to write, or by the end.
            pollfd fds[2] { { busFd, (short) (POLLIN | (dbus_connection_has_messages_to_send (connection) ? POLLOUT : 0)), 0 },
                            { shared->wakeFd, POLLIN, 0 } };
            // After a signal both revents are still 0, so the loop simply goes round again.
            if (::poll (fds, 2, -1) < 0 && errno != EINTR)
                break;

            if (fds[1].revents != 0)
            {
                // One read resets the counter: three sends before it cost one wake-up, and the
                // next swap takes all three messages.
                uint64_t count = 0;
                [[maybe_unused]] const auto got = ::read (shared->wakeFd, &count, sizeof (count));
            }

            // Hang-ups and errors count too: reading is how libdbus notices the disconnection that
            // ends the loop.
            if (fds[0].revents != 0)
                dbus_connection_read_write (connection, 0);
        }
    }

    shared->connected = false;
    // A private connection must be closed before its last reference goes; handlerData lives until
    // after that.
    dbus_connection_close (connection);
    dbus_connection_unref (connection);
}
