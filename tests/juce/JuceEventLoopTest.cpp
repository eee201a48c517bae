// What the program relies on from JUCE's Linux event loop as cmake/juce-patches leaves it:
// X events already read into Xlib's queue are handled, timers keep their word, a frame a
// timer asks for is painted in the timer's own wake-up, and a window with nothing to draw
// does not wake the program.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "support/MessageLoop.h"

#include <juce_events/native/juce_EventLoopInternal_linux.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace juce::detail
{
// JUCE's own step of the message loop (juce_Messaging_linux.cpp): with `false` it waits in
// poll until something is due, as the program's loop does.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
/** Runs the message loop as the program does, blocking until something is due, for
    `milliseconds`: the test helpers' loop polls every millisecond instead. */
void runBlockingLoopFor (int milliseconds)
{
    bool done = false;
    juce::Timer::callAfterDelay (milliseconds, [&done]
                                 { done = true; });
    while (! done)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
}

/** A window the window manager leaves alone (no title bar, no focus, no frame), in a
    corner where no other test's window covers it: nothing else sends it events. */
struct QuietWindow : juce::Component
{
    QuietWindow()
    {
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        setBounds (screen.getRight() - 20, screen.getBottom() - 20, 20, 20);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::black);
    }

    void userTriedToCloseWindow() override { closeRequested = true; }

    bool closeRequested = false;
    int paints = 0;
};

/** What the window manager sends for its close button, put into Xlib's own queue the
    way any reply-waiting Xlib call does: the connection is then empty. */
void queueCloseRequestInsideXlib (juce::Component& window)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    const auto handle = (::Window) window.getPeer()->getNativeHandle();

    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.display = display;
    close.xclient.window = handle;
    close.xclient.message_type = juce::XWindowSystemUtilities::Atoms::getCreating (display, "WM_PROTOCOLS");
    close.xclient.format = 32;
    close.xclient.data.l[0] = (long) juce::XWindowSystemUtilities::Atoms::getCreating (display, "WM_DELETE_WINDOW");
    close.xclient.data.l[1] = CurrentTime;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    x11->xSendEvent (display, handle, False, NoEventMask, &close);
    x11->xSync (display, False); // waits for a reply: the close request is read into the queue on the way
    ASSERT_GT (x11->xEventsQueued (display, QueuedAlready), 0);
}

/** Counts the rounds of timer callbacks, each a wake-up of the message thread: the
    window's own tick among them. X events from other clients on the shared test display
    (a window manager busy with other tests' windows) wake the loop too, but are no round. */
struct TimerRounds : juce::LinuxEventLoopInternal::TimerRoundListener
{
    TimerRounds() { juce::LinuxEventLoopInternal::addTimerRoundListener (*this); }
    ~TimerRounds() override { juce::LinuxEventLoopInternal::removeTimerRoundListener (*this); }
    void timerRoundEnded() override { ++count; }

    int count = 0;
};

struct CountingTimer : juce::Timer
{
    void timerCallback() override
    {
        firedAt = std::chrono::steady_clock::now();
        ++calls;
        if (oneShot)
            stopTimer();
    }

    bool oneShot = true;
    std::atomic<int> calls { 0 };
    std::chrono::steady_clock::time_point firedAt;
};
} // namespace

TEST (JuceEventLoop, CloseRequestHeldInXlibsQueueReachesTheWindow)
{
    QuietWindow window;
    lumetra::test::pump (300); // mapped, first paint done, nothing left to happen

    queueCloseRequestInsideXlib (window);
    // Nothing else arrives on the connection: only the loop's look into Xlib's queue
    // before it waits can hand the request over.
    EXPECT_TRUE (lumetra::test::pumpUntil ([&]
                                           { return window.closeRequested; },
                                           2000));
}

TEST (JuceEventLoop, ATimerNeverFiresBeforeItsInterval)
{
    for (int intervalMs : { 1, 7, 40, 130 })
    {
        CountingTimer timer;
        const auto started = std::chrono::steady_clock::now();
        timer.startTimer (intervalMs);
        ASSERT_TRUE (lumetra::test::pumpUntil ([&]
                                               { return timer.calls > 0; },
                                               2000 + intervalMs))
            << intervalMs << " ms";
        EXPECT_GE (timer.firedAt - started, std::chrono::milliseconds (intervalMs)) << intervalMs << " ms";
    }
}

TEST (JuceEventLoop, TimersStartedTogetherShareEachWakeUp)
{
    // The displays start their 40-ms timers in one go: they must then share each wake-up
    // of the message thread, 25 a second, not wake it five times as often.
    std::array<CountingTimer, 5> timers;
    for (auto& timer : timers)
    {
        timer.oneShot = false;
        timer.startTimer (40);
    }

    TimerRounds rounds;
    runBlockingLoopFor (1000);
    for (auto& timer : timers)
        timer.stopTimer();

    for (auto& timer : timers)
        EXPECT_GE (timer.calls.load(), 20);
    EXPECT_LE (rounds.count, 27);
}

TEST (JuceEventLoop, ATimerStartedOnAnotherThreadFires)
{
    CountingTimer timer;
    std::thread ([&]
                 { timer.startTimer (20); })
        .join();

    EXPECT_TRUE (lumetra::test::pumpUntil ([&]
                                           { return timer.calls > 0; },
                                           2000));
}

TEST (JuceEventLoop, ARepaintAskedForByATimerIsPaintedInThatWakeUp)
{
    QuietWindow window;
    lumetra::test::pump (300);

    struct Repainter : juce::Timer
    {
        explicit Repainter (QuietWindow& w) : window (w) {}

        void timerCallback() override
        {
            stopTimer();
            paintsBefore = window.paints;
            window.repaint();
            // Delivered in the loop's next pass: after the round, before any later tick.
            juce::MessageManager::callAsync ([this]
                                             { paintedBeforeTheNextPass = window.paints > paintsBefore; done = true; });
        }

        QuietWindow& window;
        int paintsBefore = 0;
        bool paintedBeforeTheNextPass = false;
        bool done = false;
    } repainter { window };

    repainter.startTimer (10);
    ASSERT_TRUE (lumetra::test::pumpUntil ([&]
                                           { return repainter.done; },
                                           2000));
    EXPECT_TRUE (repainter.paintedBeforeTheNextPass);
}

TEST (JuceEventLoop, AWindowWithNothingToDrawLetsTheLoopSleep)
{
    QuietWindow window;
    lumetra::test::pump (500); // shown and painted

    // Ticking at the screen's rate, the window woke the loop 60 to 100 times a second.
    {
        TimerRounds rounds;
        runBlockingLoopFor (1000);
        EXPECT_LE (rounds.count, 5); // the loop's own end, and an expose or two
    }

    // A vertical-blank listener still gets the tick, and lets it stop again.
    int ticks = 0;
    {
        juce::VBlankAttachment attachment (&window, [&ticks]
                                           { ++ticks; });
        runBlockingLoopFor (300);
    }
    EXPECT_GT (ticks, 10);

    runBlockingLoopFor (100);
    TimerRounds afterListener;
    runBlockingLoopFor (1000);
    EXPECT_LE (afterListener.count, 5);
}
