/*
 * Runs the program from start to quit: it makes the window, then connects the panel inside it to
 * the desktop's media controls in both directions. Commands from the desktop reach the panel and
 * window through the functions in MprisService::Player, and changes in the panel go back through
 * its events. These functions hold bare references and pointers, so the window is made before the
 * controls and destroyed after them.
 */
#include "LumetraApplication.h"

#include "MainComponent.h"
#include "audio/AlsaErrorFilter.h"

LumetraApplication::LumetraApplication() = default;
LumetraApplication::~LumetraApplication() = default;

const juce::String LumetraApplication::getApplicationName()
{
    return "Lumetra - Test Version";
}

const juce::String LumetraApplication::getApplicationVersion()
{
    return "Test version";
}

bool LumetraApplication::moreThanOneInstanceAllowed()
{
    return false;
}

void LumetraApplication::initialise (const juce::String&)
{
    // Before the player's device manager, which lists MIDI devices as it is made: a
    // machine without a sequencer is no news.
    AlsaErrorFilter::install();
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    // Needs the window made above, whose content it looks up without a null check on the window.
    startMediaControls();
}

void LumetraApplication::shutdown()
{
    // The panel tells the media controls nothing more once they go. (A second instance,
    // which hands over to the first, ends here without a window.)
    if (mainWindow != nullptr)
        if (auto* content = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
            content->audioPlayer.events = {};

    mediaControls.reset();
    mainWindow.reset();
}

void LumetraApplication::startMediaControls()
{
    auto* content = dynamic_cast<MainComponent*> (mainWindow->getContentComponent());
    if (content == nullptr)
        return;

    // The panel is a member of the window's content, so this reference holds until mainWindow is
    // reset.
    auto& panel = content->audioPlayer;
    MprisService::Player player;
    player.playOrStop = [&panel]
    { panel.playButtonClicked(); };
    player.moveBy = [&panel] (double seconds)
    { panel.movePositionBy (seconds); };
    player.moveTo = [&panel] (double seconds)
    { panel.seekTo (seconds); };
    // Takes the same path as a file dropped on the panel, at position 0, 0.
    player.open = [&panel] (const juce::URL& file)
    { panel.filesDropped ({ file.getLocalFile().getFullPathName() }, 0, 0); };
    // The desktop's volume is a fraction of the slider's maximum: with a maximum of 2, 0.5 would
    // set 1. The slider clamps values outside its range, and the synchronous notification runs its
    // listeners before this returns.
    player.setVolume = [&panel] (double volume)
    { panel.volumeSlider.setValue (volume * panel.volumeSlider.getMaximum(), juce::sendNotificationSync); };
    player.raise = [window = mainWindow.get()]
    {
        window->setMinimised (false);
        window->toFront (true);
    };
    player.quit = [window = mainWindow.get()]
    { window->closeButtonPressed(); };
    player.isPlaying = [&panel]
    { return panel.isPlaying; };
    player.position = [&panel]
    { return panel.getPosition(); };
    player.volume = [&panel]
    { return panel.volumeSlider.getValue() / panel.volumeSlider.getMaximum(); };
    player.track = [&panel]
    {
        const auto& file = panel.getLoadedFile();
        return MprisService::Track { file.url, file.lengthSeconds, file.title, file.artist, file.album };
    };

    mediaControls = std::make_unique<MprisService> (std::move (player));

    // Hooked up only now because these handlers use mediaControls without a null check.
    panel.events.playingChanged = [this]
    { mediaControls->playingChanged(); };
    panel.events.fileChanged = [this]
    { mediaControls->trackChanged(); };
    panel.events.volumeChanged = [this]
    { mediaControls->volumeChanged(); };
    panel.events.moved = [this] (double seconds)
    { mediaControls->moved (seconds); };
}

void LumetraApplication::systemRequestedQuit()
{
    juce::JUCEApplicationBase::quit();
}

//==============================================================================
LumetraApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons,
                            true)
{
    setUsingNativeTitleBar (true);
    // The window takes ownership of the content and, through the second argument, its size, which
    // centreWithSize then uses.
    setContentOwned (new MainComponent(), true);
    setResizable (false, false);
    setResizeLimits (900, 500, 900, 500);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    // Set before the watch starts, since the callback measures its waiting time from here.
    frameWatchStartedMs = juce::Time::getMillisecondCounterHiRes();
    frameWatch = juce::VBlankAttachment (this, [this]
                                         { applyLimitsOnceTheFrameIsKnown(); });

    // Keys go to the panel from the start, not only after a click in it.
    if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
        content->audioPlayer.grabKeyboardFocus();
}

void LumetraApplication::MainWindow::applyLimitsOnceTheFrameIsKnown()
{
    if (limitsCountTheFrame)
        return;

    auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize {};
    // A frame of zero size on all sides counts as not yet known, so the watch goes on until a real
    // border shows up or time runs out.
    const bool known = frame && (frame->getTopAndBottom() != 0 || frame->getLeftAndRight() != 0);

    if (! known && juce::Time::getMillisecondCounterHiRes() - frameWatchStartedMs < frameWatchGiveUpMs)
        return;

    // Set on giving up too, so any blank that comes before the watch is released returns at the
    // top. Without a known frame, the limits from the constructor stay.
    limitsCountTheFrame = true;
    if (known)
        setResizeLimits (900, 500, 900, 500);

    // Let go after this call returns (the attachment runs it): a window that holds a
    // vertical-blank listener keeps the window's tick running.
    juce::MessageManager::callAsync ([window = juce::Component::SafePointer<MainWindow> (this)]
                                     {
                                         // The window may be closed before this message is
                                         // delivered; the SafePointer is then null.
                                         if (window != nullptr)
                                             window->frameWatch = {};
                                     });
}

bool LumetraApplication::MainWindow::keyPressed (const juce::KeyPress& key)
{
    if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
        return content->audioPlayer.keyPressed (key);

    return false;
}

// Ends the same way as a quit request from the system, and the desktop's quit command comes
// through here as well.
void LumetraApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
