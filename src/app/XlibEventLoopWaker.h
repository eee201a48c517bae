#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Wakes JUCE's message loop when Xlib holds X events it has already read off the
    connection, so that JUCE handles them.

    JUCE's message loop waits for the X connection to become readable before it asks
    Xlib for events. Any Xlib call that waits for a reply (a sync after a paint, a
    property read) also reads the events that arrived before the reply into Xlib's
    own queue, and those then wait, unseen, until some later event wakes the loop.
    On an idle window that can be never: a close request from the window manager
    (its close button, Alt+F4, a logout) or a key press sat there until the pointer
    next moved over the window.

    At each of the window's vertical blanks (the tick JUCE's repaints already run on,
    so this adds no wake-ups), on the message thread, this looks at Xlib's queue and,
    if it holds events, sends the window an event of its own: its arrival wakes the
    loop, which then takes every queued event in order. JUCE ignores the wake-up
    itself (a client message of a type it does not know). Does nothing where there is
    no X display.

    Written against JUCE 8.0.6, where juce_XWindowSystem_linux.cpp reads events only
    from the display's file-descriptor callback, that is when the connection becomes
    readable. It can go once JUCE's X11 event loop also takes what Xlib has already
    queued (XEventsQueued with QueuedAlready, or XPending, before it returns to poll),
    as toolkits built on Xlib do: remove it then and the test beside it shows whether
    a close request still waits. */
class XlibEventLoopWaker
{
public:
    /** Watches the X connection of the window's peer (it may be created later or
        recreated: it is looked up at each check). Message thread. */
    explicit XlibEventLoopWaker (juce::Component& window);
    ~XlibEventLoopWaker();

    /** Sends the wake-up if Xlib's queue holds events; true if it did. Message thread. */
    bool wakeIfEventsQueued();

private:
    juce::Component& window;
    unsigned long wakeUpAtom = 0; // an X Atom, interned once
    juce::VBlankAttachment vBlank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XlibEventLoopWaker)
};
