// A close request that Xlib read off the connection while JUCE waited for a reply
// must still reach the window, with no further event to wake the message loop.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/XlibEventLoopWaker.h"
#include "support/MessageLoop.h"

namespace
{
/** A window the window manager leaves alone (no title bar, no focus, no frame), in a
    corner where no other test's window covers it: nothing else sends it events, so
    only the waker can wake the loop for an event stuck in Xlib's queue. */
struct ClosableWindow : juce::Component
{
    ClosableWindow()
    {
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        setBounds (screen.getRight() - 20, screen.getBottom() - 20, 20, 20);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void userTriedToCloseWindow() override { closeRequested = true; }

    bool closeRequested = false;
};

/** What the window manager sends for its close button, put into Xlib's own queue
    the way any reply-waiting Xlib call does: the connection is then empty. */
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
} // namespace

TEST (XlibEventLoopWaker, CloseRequestHeldInXlibsQueueReachesTheWindow)
{
    ClosableWindow window;
    lumetra::test::pump (300); // mapped, first paint done, nothing left to happen

    // Without the waker the request stays queued. Other clients on a shared display
    // can still wake the loop (root window property changes), which hands it over by
    // chance: then try again.
    bool stuck = false;
    for (int attempt = 0; attempt < 20 && ! stuck; ++attempt)
    {
        window.closeRequested = false;
        queueCloseRequestInsideXlib (window);
        lumetra::test::pump (300);
        stuck = ! window.closeRequested;
    }
    if (! stuck)
        GTEST_SKIP() << "other X activity always woke the loop: the fault cannot be shown here";

    XlibEventLoopWaker waker (window);
    EXPECT_TRUE (lumetra::test::pumpUntil ([&]
                                           { return window.closeRequested; },
                                           2000));
}

TEST (XlibEventLoopWaker, SendsNothingWhileXlibsQueueIsEmpty)
{
    ClosableWindow window;
    XlibEventLoopWaker waker (window);
    lumetra::test::pumpUntil ([&]
                              { return ! waker.wakeIfEventsQueued(); },
                              2000);

    EXPECT_FALSE (waker.wakeIfEventsQueued());
    EXPECT_FALSE (window.closeRequested);
}

TEST (XlibEventLoopWaker, DoesNothingWithoutAWindowOnScreen)
{
    juce::Component offScreen;
    XlibEventLoopWaker waker (offScreen);
    EXPECT_FALSE (waker.wakeIfEventsQueued());
}
