// A close request that Xlib read off the connection while JUCE waited for a reply
// must still reach the window, with no further event to wake the message loop.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/XEventQueueFlusher.h"
#include "support/MessageLoop.h"

namespace
{
struct ClosableWindow : juce::DocumentWindow
{
    ClosableWindow()
        : juce::DocumentWindow ("flusher test", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        centreWithSize (200, 100);
        setVisible (true);
    }

    void closeButtonPressed() override { closeRequested = true; }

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

TEST (XEventQueueFlusher, CloseRequestHeldInXlibsQueueReachesTheWindow)
{
    ClosableWindow window;
    lumetra::test::pump (300); // mapped, first paint done, nothing left to happen

    queueCloseRequestInsideXlib (window);
    lumetra::test::pump (500);
    ASSERT_FALSE (window.closeRequested) << "the message loop took the queued event by itself: nothing to flush";

    XEventQueueFlusher flusher (window);
    EXPECT_TRUE (lumetra::test::pumpUntil ([&]
                                           { return window.closeRequested; },
                                           2000));
}

TEST (XEventQueueFlusher, SendsNothingWhileXlibsQueueIsEmpty)
{
    ClosableWindow window;
    XEventQueueFlusher flusher (window);
    lumetra::test::pumpUntil ([&]
                              { return ! flusher.flushQueuedEvents(); },
                              2000);

    EXPECT_FALSE (flusher.flushQueuedEvents());
    EXPECT_FALSE (window.closeRequested);
}

TEST (XEventQueueFlusher, DoesNothingWithoutAWindowOnScreen)
{
    juce::Component offScreen;
    XEventQueueFlusher flusher (offScreen);
    EXPECT_FALSE (flusher.flushQueuedEvents());
}
