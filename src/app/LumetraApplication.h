#pragma once

#include "mpris/MprisService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The application object: one fixed-size window holding the player. */
class LumetraApplication : public juce::JUCEApplication
{
public:
    LumetraApplication();
    ~LumetraApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

        /** Keys that reach the window itself (nothing in the panel has focus, as after
            a dialog closes) go to the panel, which takes its own. */
        bool keyPressed (const juce::KeyPress& key) override;

    private:
        /** The size limits count the frame the window manager draws, which X11 tells
            a program only once the window is framed. Applied before that (a race with
            the window manager, lost now and then on a busy machine), they left the
            client at 900 x 500 with the frame outside it: they are applied again once,
            when the frame's size is known. Message thread, at the window's vertical
            blanks, which tick only while someone listens: the watch lets go once the
            frame is known, or after frameWatchGiveUpMs without a window manager. */
        void applyLimitsOnceTheFrameIsKnown();

        static constexpr double frameWatchGiveUpMs = 10000.0;
        bool limitsCountTheFrame = false;
        double frameWatchStartedMs = 0.0;
        juce::VBlankAttachment frameWatch;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    /** The desktop's media controls, handed what the panel and the window do. */
    void startMediaControls();

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<MprisService> mediaControls;
};
