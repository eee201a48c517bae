// JUCE's X11 declarations (its display and its dynamically loaded Xlib functions) are
// only visible with this set before JUCE's headers are first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XlibEventLoopWaker.h"

XlibEventLoopWaker::XlibEventLoopWaker (juce::Component& windowToWatch)
    : window (windowToWatch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    vBlank = juce::VBlankAttachment (&window, [this]
                                     { wakeIfEventsQueued(); });
}

XlibEventLoopWaker::~XlibEventLoopWaker()
{
    JUCE_ASSERT_MESSAGE_THREAD
}

bool XlibEventLoopWaker::wakeIfEventsQueued()
{
    JUCE_ASSERT_MESSAGE_THREAD

#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = window.getPeer();

    if (windowSystem == nullptr || peer == nullptr)
        return false;

    auto* display = windowSystem->getDisplay();

    if (display == nullptr)
        return false;

    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    // QueuedAlready: counts what Xlib holds without reading the connection.
    if (x11->xEventsQueued (display, QueuedAlready) == 0)
        return false;

    if (wakeUpAtom == 0)
        wakeUpAtom = juce::XWindowSystemUtilities::Atoms::getCreating (display, "_LUMETRA_WAKE_UP");

    XEvent wakeUp {};
    wakeUp.xclient.type = ClientMessage;
    wakeUp.xclient.display = display;
    wakeUp.xclient.window = (::Window) peer->getNativeHandle();
    wakeUp.xclient.message_type = (Atom) wakeUpAtom;
    wakeUp.xclient.format = 32;

    // An empty event mask sends it to the window's own client: us.
    x11->xSendEvent (display, wakeUp.xclient.window, False, NoEventMask, &wakeUp);
    x11->xFlush (display);
    return true;
#else
    return false;
#endif
}
