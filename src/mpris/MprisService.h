#pragma once

#include "SessionBusThread.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>

struct DBusMessageIter;

/** The desktop's media controls and media keys (GNOME's and KDE's players, the lock
    screen, playerctl) reach the player through this: the MPRIS interfaces
    (org.mpris.MediaPlayer2 and its .Player) at /org/mpris/MediaPlayer2, under the name
    org.mpris.MediaPlayer2.lumetra on the session bus.

    Each call does what the panel's own control does, through the hand-overs the
    application gives it; the application tells it in turn what changed, and it says
    so on the bus (PropertiesChanged, Seeked). Calls that make no sense for the file
    (a position outside it, another track's id) do nothing, as MPRIS has it; malformed
    ones are answered with a D-Bus error.

    Message thread only; the bus is read and written on a thread of its own. */
class MprisService : private juce::Timer
{
public:
    /** What is loaded: an empty URL while nothing is. */
    struct Track
    {
        juce::URL url;
        double lengthSeconds = 0.0;
        juce::String title, artist, album; // the file's tags, empty where it has none
    };

    /** What the service does on the player and the window, and what it reads of them. */
    struct Player
    {
        std::function<void()> playOrStop; // the Play/Stop button
        std::function<void (double seconds)> moveBy, moveTo;
        std::function<void (const juce::URL& file)> open; // as a drop of the file
        std::function<void (double volume)> setVolume; // 0 to 1: the Volume slider
        std::function<void()> raise, quit;
        std::function<bool()> isPlaying;
        std::function<double()> position, volume; // seconds as heard; 0 to 1
        std::function<Track()> track;
    };

    explicit MprisService (Player player);
    ~MprisService() override;

    /** Play or Stop is shown. */
    void playingChanged();
    /** A file was loaded or let go. */
    void trackChanged();
    /** The Volume slider moved, by hand or not. */
    void volumeChanged();
    /** The play position was moved (a drag, a key, a call) to this many seconds. */
    void moved (double seconds);

    static constexpr const char* busName = "org.mpris.MediaPlayer2.lumetra";
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* desktopEntry = "example.lumetra.Lumetra";

    /** Moves and volume changes from the bus take effect at most this often, the
        latest one winning: a client sending hundreds a second (a script, a wheel bound
        to Seek) would otherwise keep the message thread moving the transport and
        rendering the queue again, and the window would stop painting. */
    static constexpr double minMsBetweenChanges = 40.0;

private:
    void handle (DBusMessage& call);
    /** The reply to a call, or an error; nullptr for nothing to send. */
    DBusMessage* answer (DBusMessage& call);
    DBusMessage* answerPlayer (DBusMessage& call, const juce::String& member);
    DBusMessage* answerProperties (DBusMessage& call, const juce::String& member);
    /** A property's value as a variant; false for a property there is not. */
    bool appendProperty (DBusMessageIter& into, const juce::String& interface, const juce::String& name);
    /** The track's entries of a{sv}, as MPRIS names them. */
    void appendMetadata (DBusMessageIter& dict, const Track& track) const;

    /** Sends PropertiesChanged for these of the Player interface's properties. */
    void sayChanged (const juce::StringArray& names);

    /** Applies what was asked now, or as soon as the last change is old enough. */
    void applySoon();
    void applyPending();
    void timerCallback() override;

    juce::String playbackStatus() const;
    juce::String trackId() const;

    Player player;
    juce::uint64 trackNumber = 0;
    juce::String saidStatus;
    double saidVolume = -1.0;

    // What the bus asked for and is not applied yet: a move (to a position, then by an
    // offset; by the offset alone without one) and a volume.
    std::optional<double> pendingTarget, pendingVolume;
    double pendingOffset = 0.0;
    bool movePending = false;
    double lastChangeMs = -1.0e9;

    // Last: the calls it hands over reach this object.
    SessionBusThread bus;

    JUCE_DECLARE_NON_COPYABLE (MprisService)
};
