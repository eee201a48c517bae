// Run under ThreadSanitizer by scripts/test: the bus thread reading and writing, the
// message thread answering, other threads sending, and the object ending while calls
// are still on their way, on a dbus-daemon of the test's own.
#include "mpris/SessionBusThread.h"
#include "support/MessageLoop.h"
#include "support/SpawnedProcess.h"
#include "support/TestFiles.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace lumetra::test;

namespace
{
constexpr const char* testName = "org.example.LumetraBusTest";
constexpr const char* testPath = "/org/example/LumetraBusTest";

/** A session bus of the test's own, in the environment while it lasts. */
class PrivateSessionBus
{
public:
    // The address goes into the environment even when the daemon fails to start, so a test has to
    // check `started` before it relies on the bus.
    PrivateSessionBus()
    {
        const auto socket = folder.file ("bus").getFullPathName();
        address = "unix:path=" + socket;
        // With --nofork the daemon stays the very process that was spawned, so the kill in the
        // destructor ends it.
        started = daemon.start ({ "dbus-daemon", "--session", "--nofork", "--address=" + address });
        struct stat info
        {
        };
        // The daemon creates its socket some time after it is spawned, so wait for the path to
        // appear. After a failed start, the && skips the wait of up to 10 s.
        started = started && pumpUntil ([&]
                                        { return ::stat (socket.toRawUTF8(), &info) == 0; },
                                        10000);
        // Kept as a copy, because the setenv below may invalidate the pointer getenv returned.
        if (const char* old = std::getenv ("DBUS_SESSION_BUS_ADDRESS"))
            previous = old;
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.toRawUTF8(), 1);
    }

    ~PrivateSessionBus()
    {
        if (previous.isNotEmpty())
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        daemon.kill();
    }

    /** A client's connection to it, registered. */
    DBusConnection* connect() const
    {
        DBusError error;
        dbus_error_init (&error);
        // A private connection is the caller's own to close; libdbus forbids closing a shared one.
        // Null comes back if opening or registering fails, otherwise the caller ends it with
        // closeAndRelease.
        auto* connection = dbus_connection_open_private (address.toRawUTF8(), &error);
        if (connection != nullptr && ! dbus_bus_register (connection, &error))
        {
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
            connection = nullptr;
        }
        dbus_error_free (&error);
        return connection;
    }

    bool started = false;

private:
    // Declared before the daemon and so destroyed after it: the folder holding the socket outlasts
    // the process using it.
    TempFolder folder;
    SpawnedProcess daemon;
    juce::String address, previous;
};

void closeAndRelease (DBusConnection* connection)
{
    dbus_connection_close (connection);
    dbus_connection_unref (connection);
}

// The caller owns the message. Sending takes its own reference, so each caller still unrefs it
// afterwards.
DBusMessage* callOfTest (const char* member)
{
    return dbus_message_new_method_call (testName, testPath, "org.example.LumetraBusTest", member);
}

/** Message thread: answers each call with its member's name. */
struct Answerer
{
    SessionBusThread* bus = nullptr;
    std::atomic<int> answered { 0 };

    void answer (DBusMessage& call)
    {
        // Counted before the reply is sent, so a client that has its answer is already in the
        // count.
        ++answered;
        auto* reply = dbus_message_new_method_return (&call);
        // Points into the call's own memory; appending copies the text into the reply, which may
        // then outlive the call.
        const char* member = dbus_message_get_member (&call);
        dbus_message_append_args (reply, DBUS_TYPE_STRING, &member, DBUS_TYPE_INVALID);
        bus->send (reply);
    }
};

/** A private session bus, and our name on it answered by an Answerer on the message thread. */
class SessionBusConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // libdbus is used from several threads here, so its locks are set up before the first
        // connection exists.
        dbus_threads_init_default();
        session = std::make_unique<PrivateSessionBus>();
        ASSERT_TRUE (session->started);
        bus = std::make_unique<SessionBusThread> (testName, testPath, [this] (DBusMessage& call)
                                                  { answerer.answer (call); });
        // Set in time for the first call: calls are answered on the message thread, which does not
        // run its loop until the pumpUntil below.
        answerer.bus = bus.get();
        ASSERT_TRUE (pumpUntil ([this]
                                { return bus->isConnected(); },
                                10000));
    }

    void TearDown() override
    {
        // The bus object goes while its daemon still runs. Resetting is harmless where a test has
        // already done it or SetUp stopped early.
        bus.reset();
        session.reset();
    }

    std::unique_ptr<PrivateSessionBus> session;
    Answerer answerer;
    std::unique_ptr<SessionBusThread> bus;
};

TEST_F (SessionBusConcurrency, CallsAreAnsweredFromTheMessageThreadWhileOthersSend)
{
    // A client waiting on each answer, and another thread sending signals meanwhile.
    constexpr int calls = 500;
    std::atomic<int> goodAnswers { 0 };
    std::atomic<bool> clientDone { false };
    std::thread client ([&]
                        {
        auto* connection = session->connect();
        // Without a connection no call is made, but clientDone is still set, so the test fails on
        // the count of answers instead of waiting a minute.
        for (int i = 0; connection != nullptr && i < calls; ++i)
        {
            auto* call = callOfTest ("Echo");
            DBusError error;
            dbus_error_init (&error);
            if (auto* reply = dbus_connection_send_with_reply_and_block (connection, call, 5000, &error))
            {
                const char* text = nullptr;
                // The text belongs to the reply, so it is compared before the unref.
                if (dbus_message_get_args (reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)
                    && juce::String (text) == "Echo")
                    ++goodAnswers;
                dbus_message_unref (reply);
            }
            dbus_error_free (&error);
            dbus_message_unref (call);
        }
        if (connection != nullptr)
            closeAndRelease (connection);
        clientDone = true; });

    std::thread signaller ([&]
                           {
        for (int i = 0; i < 2000 && ! clientDone; ++i)
            bus->send (dbus_message_new_signal (testPath, "org.example.LumetraBusTest", "Tick")); });

    // The message thread has to pump here: it gives the answers the client blocks on, so joining
    // first would leave each call to time out.
    EXPECT_TRUE (pumpUntil ([&]
                            { return clientDone.load(); },
                            60000));
    client.join();
    // The signaller uses `bus` until it returns, so both joins come before the reset.
    signaller.join();
    EXPECT_EQ (goodAnswers.load(), calls);

    bus.reset();
}

TEST_F (SessionBusConcurrency, AFloodBeyondTheCallsInFlightIsRefusedAndNothingReachesAnEndedObject)
{
    // Sent while the message thread answers nothing (it is here, not in its loop).
    auto* connection = session->connect();
    ASSERT_NE (connection, nullptr);
    // 300 calls more than may be in flight, so exactly 300 must be refused.
    constexpr int flood = SessionBusThread::maxCallsInFlight + 300;
    std::vector<DBusPendingCall*> pending;
    for (int i = 0; i < flood; ++i)
    {
        auto* call = callOfTest ("Flood");
        DBusPendingCall* reply = nullptr;
        dbus_connection_send_with_reply (connection, call, &reply, 20000);
        pending.push_back (reply);
        dbus_message_unref (call);
    }
    dbus_connection_flush (connection);

    // The refusals come from the bus thread alone.
    const auto countDone = [&]
    {
        dbus_connection_read_write_dispatch (connection, 0);
        int done = 0;
        for (auto* reply : pending)
            done += reply != nullptr && dbus_pending_call_get_completed (reply) ? 1 : 0;
        return done;
    };
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    // Sleeps rather than pumps: running the message loop would answer calls and free places for
    // more.
    while (countDone() < flood - SessionBusThread::maxCallsInFlight && juce::Time::getMillisecondCounter() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (countDone(), flood - SessionBusThread::maxCallsInFlight);
    EXPECT_EQ (answerer.answered.load(), 0);

    // The message thread answers what was let through.
    EXPECT_TRUE (pumpUntil ([&]
                            { return countDone() == flood; },
                            20000));
    int refused = 0;
    for (auto* reply : pending)
    {
        if (auto* message = dbus_pending_call_steal_reply (reply))
        {
            // A call that timed out also ends in an error, so the name is checked to count
            // refusals only.
            if (dbus_message_get_type (message) == DBUS_MESSAGE_TYPE_ERROR)
                refused += juce::String (dbus_message_get_error_name (message)) == DBUS_ERROR_LIMITS_EXCEEDED ? 1 : 0;
            dbus_message_unref (message);
        }
        dbus_pending_call_unref (reply);
    }
    EXPECT_EQ (refused, flood - SessionBusThread::maxCallsInFlight);
    EXPECT_EQ (answerer.answered.load(), SessionBusThread::maxCallsInFlight);

    // Calls on their way when the object ends reach nothing.
    for (int i = 0; i < 50; ++i)
    {
        auto* call = callOfTest ("Late");
        dbus_connection_send (connection, call, nullptr);
        dbus_message_unref (call);
    }
    dbus_connection_flush (connection);
    // Time for the calls to reach the bus thread while the message thread, asleep, handles none of
    // them.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const int answeredBefore = answerer.answered.load();
    bus.reset();
    answerer.bus = nullptr;
    // Runs whatever was still queued for the message thread; a late call reaching the answerer
    // would raise the count.
    pump (300);
    EXPECT_EQ (answerer.answered.load(), answeredBefore);
    closeAndRelease (connection);
}
} // namespace
