// An X error in a test process is ignored, as the program ignores it, instead of ending
// the process through Xlib's default handler.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "support/TestXlib.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct SmallWindow : juce::Component
{
    SmallWindow()
    {
        setBounds (0, 0, 20, 20);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
    }
};
} // namespace

TEST (TestXlib, AQueryAboutAWindowThatWasJustDestroyedDoesNotEndTheProcess)
{
    auto* windowSystem = juce::XWindowSystem::getInstance();

    if (windowSystem->getDisplay() == nullptr)
        GTEST_SKIP() << "no X display";

    // What an alert closing does to anyone still asking about its window.
    ::Window gone = 0;
    {
        SmallWindow window;
        gone = (::Window) window.getPeer()->getNativeHandle();
    }

    auto* display = windowSystem->getDisplay();
    const auto errorsBefore = lumetra::test::TestXlib::errorsSeen();
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, gone, &root, &parent, &children, &count) != 0 && children != nullptr)
            XFree (children);

        XSync (display, False); // the BadWindow reply arrives here, at the latest
    }

    // Xlib's default handler would have exited the process before this line.
    EXPECT_EQ (lumetra::test::TestXlib::errorsSeen(), errorsBefore + 1);
}
