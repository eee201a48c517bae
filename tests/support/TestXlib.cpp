#include "support/TestXlib.h"

#include <X11/Xlib.h>
#include <atomic>
#include <cstdio>

namespace lumetra::test
{
namespace
{
    std::atomic<int> errorCount { 0 };

    // Like JUCE's: an error is no reason to stop. It is printed so a test's log shows it.
    int ignoreError (Display* display, XErrorEvent* event)
    {
        char text[128] = {};
        XGetErrorText (display, event->error_code, text, (int) sizeof (text));
        std::fprintf (stderr, "X error ignored, as the program ignores it: %s (request %d)\n", text,
                      (int) event->request_code);
        ++errorCount;
        return 0;
    }

    // Like JUCE's: say so and return; Xlib ends the process after a lost connection
    // whatever the handler does.
    int connectionLost (Display*)
    {
        std::fprintf (stderr, "X connection lost\n");
        return 0;
    }
} // namespace

void TestXlib::initialise()
{
    // Xlib's thread support must come before any other Xlib call. The test binary links
    // libX11 itself, so the library JUCE opens at run time is this same one.
    XInitThreads();
    XSetErrorHandler (ignoreError);
    XSetIOErrorHandler (connectionLost);
}

int TestXlib::errorsSeen()
{
    return errorCount.load();
}
} // namespace lumetra::test
