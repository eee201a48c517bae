// The connection waits on the server's state callbacks: it is ready as soon as the
// server says so, and a wait for a server that does not answer ends when it is told to
// stop, not at its deadline.
#include "support/AlsaTestDevice.h"
#include "support/PulseTestDevice.h"

#include "audio/PulseAudioConnection.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumetra::test;

namespace
{
constexpr int longDeadlineMs = 20000;

double now() { return juce::Time::getMillisecondCounterHiRes(); }

const auto never = []
{ return false; };
} // namespace

TEST (PulseAudioConnection, OpensAStreamTheServerAsksToFillAndTimes)
{
    PulseTestDevice pulse;
    ASSERT_TRUE (pulse.isRunning());

    double rate = 0.0;
    ASSERT_EQ (PulseAudioConnection::probe (rate, longDeadlineMs), PulseAudioConnection::Server::answers);
    EXPECT_EQ (rate, PulseTestDevice::sampleRate);

    PulseAudioConnection connection;
    ASSERT_TRUE (connection.connect (rate, 512, 400, never, longDeadlineMs));
    EXPECT_TRUE (connection.isReady());

    // An empty stream has room for its whole queue.
    const auto room = connection.getWritableBytes();
    EXPECT_GE (room, (size_t) (0.39 * rate) * 2 * sizeof (float));

    std::vector<float> silence (room / sizeof (float));
    ASSERT_TRUE (connection.write (silence.data(), silence.size() * sizeof (float), false));
    EXPECT_LT (connection.getWritableBytes(), room);

    // Timing comes with the server's first report; then what it holds is the queue.
    uint64_t latencyUs = 0;
    const auto deadline = now() + 5000.0;
    while (! connection.getLatencyUs (latencyUs) && now() < deadline)
        ASSERT_TRUE (connection.waitForEvents());
    EXPECT_GT (latencyUs, 300000u);
    EXPECT_LT (latencyUs, 600000u);
}

TEST (PulseAudioConnection, AWaitForAServerThatDoesNotAnswerEndsWhenToldToStop)
{
    PulseTestDevice pulse;
    ASSERT_TRUE (pulse.isRunning());
    pulse.freezeServer (true);

    PulseAudioConnection connection;
    std::atomic<bool> stop { false };
    std::atomic<bool> connected { true };
    double ended = 0.0;

    std::thread connecting ([&]
                            {
        connected = connection.connect (44100.0, 512, 400, [&] { return stop.load(); }, longDeadlineMs);
        ended = now(); });

    juce::Thread::sleep (300);
    const auto told = now();
    stop = true;
    connection.wakeUp();
    connecting.join();
    pulse.freezeServer (false);

    EXPECT_FALSE (connected.load());
    EXPECT_LT (ended - told, longDeadlineMs / 2) << "it waited for its deadline";
}

TEST (PulseAudioConnection, AProbeTellsAServerThatTakesTheConnectionButSaysNothingWithinItsTime)
{
    PulseTestDevice pulse;
    ASSERT_TRUE (pulse.isRunning());
    pulse.freezeServer (true); // its socket still takes connections

    double rate = -1.0;
    const auto started = now();
    const auto found = PulseAudioConnection::probe (rate, 500);
    const auto took = now() - started;
    pulse.freezeServer (false);

    EXPECT_EQ (found, PulseAudioConnection::Server::silent);
    EXPECT_EQ (rate, 0.0);
    EXPECT_LT (took, 1500.0) << "one budget for the whole probe";
    EXPECT_EQ (PulseAudioConnection::probe (rate, longDeadlineMs), PulseAudioConnection::Server::answers);
}

TEST (PulseAudioConnection, WithoutAServerConnectFailsWithoutWaitingForItsDeadline)
{
    AlsaTestDevice noServer { AlsaTestDevice::Kind::none }; // a HOME where no server runs

    PulseAudioConnection connection;
    const auto started = now();
    EXPECT_FALSE (connection.connect (44100.0, 512, 400, never, longDeadlineMs));
    EXPECT_FALSE (connection.isReady());
    double rate = 0.0;
    EXPECT_EQ (PulseAudioConnection::probe (rate, longDeadlineMs), PulseAudioConnection::Server::none);
    EXPECT_LT (now() - started, longDeadlineMs / 2);
}

TEST (PulseAudioConnection, ReportsTheRateTheSinkRunsAtNotTheServersDefault)
{
    PulseTestDevice pulse (48000.0); // the server's default stays 44.1 kHz
    ASSERT_TRUE (pulse.isRunning());

    double rate = 0.0;
    ASSERT_EQ (PulseAudioConnection::probe (rate, longDeadlineMs), PulseAudioConnection::Server::answers);
    EXPECT_EQ (rate, 48000.0);
}
