#pragma once

namespace lumetra::test
{
/** Xlib set up in a test process as JUCE sets it up for a standalone application.

    JUCE turns on Xlib's thread support and installs X error handlers that ignore
    errors only when the process runs a JUCEApplication. A test process is not one, so
    without this an X error (a query about a window that was just destroyed, say by
    an alert closing) reaches Xlib's default handler, which prints the error and exits
    the process: a test dies for something the program shrugs off. */
class TestXlib
{
public:
    /** Call once, before anything talks to X. Main thread. */
    static void initialise();

    /** How many X errors the handler has seen (and ignored) so far. */
    static int errorsSeen();
};
} // namespace lumetra::test
