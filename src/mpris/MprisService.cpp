/*
 * Answers D-Bus calls to the MPRIS interfaces and announces the player's changes as signals. A
 * call goes from handle() to answer(), which picks by interface and member and returns one reply,
 * reaching the player through its callbacks. Seeks and volume changes first gather in the pending
 * fields; applySoon() spaces them out and applyPending() hands them over. In the other direction
 * the player's owner reports changes, and sayChanged() sends the current values, built by the same
 * appendProperty() that answers Get and GetAll.
 */
#include "MprisService.h"

#include <dbus/dbus.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* propertiesInterface = DBUS_INTERFACE_PROPERTIES;
constexpr const char* introspectableInterface = DBUS_INTERFACE_INTROSPECTABLE;
// The track id must be a valid object path, so an empty string cannot stand for no track.
constexpr const char* noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// GetAll walks these two lists. Each name needs a branch in appendProperty(), or its dictionary
// entry would have a key and no value, and an entry in the introspection text below.
const juce::StringArray rootProperties { "CanQuit", "CanRaise", "HasTrackList", "Identity", "DesktopEntry",
                                         "SupportedUriSchemes", "SupportedMimeTypes" };
const juce::StringArray playerProperties { "PlaybackStatus", "Rate", "Metadata", "Volume", "Position",
                                           "MinimumRate", "MaximumRate", "CanGoNext", "CanGoPrevious",
                                           "CanPlay", "CanPause", "CanSeek", "CanControl" };

// Clients learn the interfaces from this text, so it has to agree with answer(), answerPlayer()
// and appendProperty(). Volume and Rate are the two marked readwrite because Set takes just those.
constexpr const char* introspection = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="data" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
    <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
  </interface>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)";

// Rounds to the nearest microsecond: 1.5 becomes 1500000, and a product that lands just under a
// whole number is not cut to the one below.
dbus_int64_t microseconds (double seconds)
{
    return (dbus_int64_t) std::llround (seconds * 1.0e6);
}

void appendString (DBusMessageIter& into, const juce::String& text)
{
    // libdbus wants the address of the pointer, not the text itself, and copies the text into the
    // message.
    const char* bytes = text.toRawUTF8();
    dbus_message_iter_append_basic (&into, DBUS_TYPE_STRING, &bytes);
}

// Opens a container, lets fill write its contents and closes it. What fill appends must match the
// signature, and it must write to the inner iterator, since the outer one may not be used until
// the container is closed. Dictionary entries take a null signature.
template <typename Fill>
void appendContainer (DBusMessageIter& into, int type, const char* signature, Fill&& fill)
{
    DBusMessageIter inner;
    dbus_message_iter_open_container (&into, type, signature, &inner);
    fill (inner);
    dbus_message_iter_close_container (&into, &inner);
}

void appendStrings (DBusMessageIter& into, const juce::StringArray& texts)
{
    appendContainer (into, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, [&] (DBusMessageIter& array)
                     {
                         for (const auto& text : texts)
                             appendString (array, text); });
}

/** A value of a{sv}: its key and its variant. */
template <typename Fill>
void appendEntry (DBusMessageIter& dict, const juce::String& key, const char* signature, Fill&& fill)
{
    appendContainer (dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&] (DBusMessageIter& entry)
                     {
                         // The key has to come before the variant. For a length, the key is
                         // "mpris:length" and the variant has signature "x".
                         appendString (entry, key);
                         appendContainer (entry, DBUS_TYPE_VARIANT, signature, fill); });
}

void appendBool (DBusMessageIter& into, bool value)
{
    // libdbus reads a four-byte dbus_bool_t through this address, so a one-byte C++ bool cannot be
    // passed directly.
    const dbus_bool_t flag = value ? TRUE : FALSE;
    dbus_message_iter_append_basic (&into, DBUS_TYPE_BOOLEAN, &flag);
}

void appendDouble (DBusMessageIter& into, double value)
{
    dbus_message_iter_append_basic (&into, DBUS_TYPE_DOUBLE, &value);
}

void appendInt64 (DBusMessageIter& into, dbus_int64_t value)
{
    dbus_message_iter_append_basic (&into, DBUS_TYPE_INT64, &value);
}

/** libdbus checks that what it gives is UTF-8. */
juce::String textOf (const char* bytes)
{
    return juce::String::fromUTF8 (bytes != nullptr ? bytes : "");
}

DBusMessage* errorFor (DBusMessage& call, const char* name, const char* text)
{
    return dbus_message_new_error (&call, name, text);
}

/** The call's arguments, of exactly these types; false for any other. */
template <typename... Args>
bool argumentsOf (DBusMessage& call, Args... typesAndPlaces)
{
    // DBUS_TYPE_INVALID ends the variable argument list. The error's own text is dropped, as
    // callers reply with their own. Strings obtained this way belong to the message and must not
    // be freed or kept beyond it.
    DBusError error;
    dbus_error_init (&error);
    const bool got = dbus_message_get_args (&call, &error, typesAndPlaces..., DBUS_TYPE_INVALID);
    dbus_error_free (&error);
    return got;
}
} // namespace

// saidStatus and saidVolume start from the player's present state, so the first signal for either
// needs a real change. Both call into player, which therefore has to be initialised before them.
MprisService::MprisService (Player playerToUse)
    : player (std::move (playerToUse)),
      saidStatus (playbackStatus()),
      saidVolume (player.volume()),
      bus (busName, objectPath, [this] (DBusMessage& call)
           { handle (call); })
{
}

MprisService::~MprisService()
{
    // No callback may reach a half-destroyed object. A change still waiting for the timer is
    // dropped.
    stopTimer();
}

//==============================================================================
void MprisService::handle (DBusMessage& call)
{
    // The call is carried out even when its sender wants no reply; only the finished reply is then
    // released instead of sent.
    auto* reply = answer (call);

    if (reply != nullptr && dbus_message_get_no_reply (&call))
    {
        dbus_message_unref (reply);
        return;
    }

    bus.send (reply);
}

DBusMessage* MprisService::answer (DBusMessage& call)
{
    const char* interfaceName = dbus_message_get_interface (&call);
    const auto interface = textOf (interfaceName != nullptr ? interfaceName : "");
    const auto member = textOf (dbus_message_get_member (&call));

    // D-Bus lets a call leave out its interface. Such a call matches by member name alone, in the
    // order of the tests below.
    const auto is = [&] (const char* name)
    { return interface.isEmpty() || interface == name; };

    if (is (propertiesInterface) && juce::StringArray { "Get", "GetAll", "Set" }.contains (member))
        return answerProperties (call, member);

    if (is (introspectableInterface) && member == "Introspect")
    {
        auto* reply = dbus_message_new_method_return (&call);
        dbus_message_append_args (reply, DBUS_TYPE_STRING, &introspection, DBUS_TYPE_INVALID);
        return reply;
    }

    if (is (rootInterface) && (member == "Raise" || member == "Quit"))
    {
        (member == "Raise" ? player.raise : player.quit)();
        return dbus_message_new_method_return (&call);
    }

    // A null from answerPlayer() means it does not know the member, and the call falls through to
    // the error below.
    if (is (playerInterface))
        if (auto* reply = answerPlayer (call, member))
            return reply;

    return errorFor (call, DBUS_ERROR_UNKNOWN_METHOD, "No such method");
}

DBusMessage* MprisService::answerPlayer (DBusMessage& call, const juce::String& member)
{
    // An empty URL means nothing is loaded. The transport commands then still get a normal reply
    // but do nothing, while OpenUri works without a track.
    const auto track = player.track();
    const bool loaded = ! track.url.isEmpty();

    if (member == "Play" || member == "Stop" || member == "PlayPause")
    {
        // Play while playing, and Stop while stopped, change nothing.
        const bool playing = player.isPlaying();
        // playOrStop() toggles, so it must be called only when the state has to change. Play while
        // stopped compares true with false and toggles; Play while playing compares true with true
        // and does not. Stop works the other way round.
        if (loaded && (member == "PlayPause" || (member == "Play") != playing))
            player.playOrStop();
    }
    else if (member == "Pause" || member == "Next" || member == "Previous")
    {
        // None of them can be done: MPRIS has them do nothing.
    }
    else if (member == "Seek")
    {
        dbus_int64_t offset = 0;
        if (! argumentsOf (call, DBUS_TYPE_INT64, &offset))
            return errorFor (call, DBUS_ERROR_INVALID_ARGS, "Seek takes an offset in microseconds (x)");

        if (loaded)
        {
            // Offsets add up until they are applied: two seeks of 5000000 before the timer fires
            // become one move of 10 seconds. With a SetPosition already waiting, the offset counts
            // from its target.
            pendingOffset += (double) offset / 1.0e6;
            movePending = true;
            applySoon();
        }
    }
    else if (member == "SetPosition")
    {
        const char* id = nullptr;
        dbus_int64_t position = 0;
        if (! argumentsOf (call, DBUS_TYPE_OBJECT_PATH, &id, DBUS_TYPE_INT64, &position))
            return errorFor (call, DBUS_ERROR_INVALID_ARGS, "SetPosition takes a track id (o) and microseconds (x)");

        // Another track's id, or a position outside the file: nothing, as MPRIS says.
        if (loaded && trackId() == textOf (id) && position >= 0
            && position <= microseconds (track.lengthSeconds))
        {
            // An absolute position overrides the seeks that came before it, so their offset is
            // cleared. Seeks that follow start adding up again from 0.
            pendingTarget = (double) position / 1.0e6;
            pendingOffset = 0.0;
            movePending = true;
            applySoon();
        }
    }
    else if (member == "OpenUri")
    {
        const char* uri = nullptr;
        if (! argumentsOf (call, DBUS_TYPE_STRING, &uri))
            return errorFor (call, DBUS_ERROR_INVALID_ARGS, "OpenUri takes a URI (s)");

        const auto text = textOf (uri);
        const juce::URL url (text);
        if (! text.startsWithIgnoreCase ("file://") || ! url.isLocalFile())
            return errorFor (call, DBUS_ERROR_NOT_SUPPORTED, "Only file URIs are opened");

        player.open (url);
    }
    else
    {
        return nullptr;
    }

    return dbus_message_new_method_return (&call);
}

// Appends one variant holding the property's value and returns true, or appends nothing and
// returns false for an unknown name. Callers that write a dictionary entry add the key themselves
// first.
bool MprisService::appendProperty (DBusMessageIter& into, const juce::String& interface, const juce::String& name)
{
    // These helpers pair a signature with the matching append function. The fill runs before the
    // helper returns, so capturing the value by reference is enough, even for a temporary.
    const auto variant = [&into] (const char* signature, auto&& fill)
    { appendContainer (into, DBUS_TYPE_VARIANT, signature, fill); };
    const auto flag = [&variant] (bool value)
    { variant (DBUS_TYPE_BOOLEAN_AS_STRING, [value] (DBusMessageIter& v)
               { appendBool (v, value); }); };
    const auto number = [&variant] (double value)
    { variant (DBUS_TYPE_DOUBLE_AS_STRING, [value] (DBusMessageIter& v)
               { appendDouble (v, value); }); };
    const auto text = [&variant] (const juce::String& value)
    { variant (DBUS_TYPE_STRING_AS_STRING, [&value] (DBusMessageIter& v)
               { appendString (v, value); }); };
    const auto texts = [&variant] (const juce::StringArray& values)
    { variant ("as", [&values] (DBusMessageIter& v)
               { appendStrings (v, values); }); };

    if (interface == rootInterface)
    {
        if (name == "CanQuit" || name == "CanRaise")
            flag (true);
        else if (name == "HasTrackList")
            flag (false);
        else if (name == "Identity")
            text ("Lumetra");
        else if (name == "DesktopEntry")
            text (desktopEntry);
        else if (name == "SupportedUriSchemes")
            texts ({ "file" });
        else if (name == "SupportedMimeTypes")
            texts ({ "audio/x-wav", "audio/mpeg", "audio/x-aiff", "audio/flac" });
        else
            return false;
        return true;
    }

    if (interface != playerInterface)
        return false;

    const auto track = player.track();
    const bool loaded = ! track.url.isEmpty();

    // A volume that is still waiting is reported as if it were set, so a client reading it back
    // right after Set sees its own value. Position is asked of the player at each read. CanPause
    // is false to match Pause doing nothing.
    if (name == "PlaybackStatus")
        text (playbackStatus());
    else if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate")
        number (1.0);
    else if (name == "Volume")
        number (pendingVolume.value_or (player.volume()));
    else if (name == "Position")
        variant (DBUS_TYPE_INT64_AS_STRING, [this] (DBusMessageIter& v)
                 { appendInt64 (v, microseconds (player.position())); });
    else if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPause")
        flag (false);
    else if (name == "CanPlay" || name == "CanSeek")
        flag (loaded);
    else if (name == "CanControl")
        flag (true);
    else if (name == "Metadata")
        variant ("a{sv}", [&] (DBusMessageIter& v)
                 { appendContainer (v, DBUS_TYPE_ARRAY, "{sv}", [&] (DBusMessageIter& dict)
                                    { appendMetadata (dict, track); }); });
    else
        return false;
    return true;
}

void MprisService::appendMetadata (DBusMessageIter& dict, const Track& track) const
{
    // The id is sent even with no track, when it is the only entry. The local string must outlive
    // the lambda that takes its raw pointer, and the value goes out as an object path, which
    // appendString() would not do.
    const auto id = trackId();
    appendEntry (dict, "mpris:trackid", DBUS_TYPE_OBJECT_PATH_AS_STRING, [&id] (DBusMessageIter& e)
                 {
                     const char* path = id.toRawUTF8();
                     dbus_message_iter_append_basic (&e, DBUS_TYPE_OBJECT_PATH, &path); });

    if (track.url.isEmpty())
        return;

    // The file's name stands in for a title it does not have.
    const auto title = track.title.isNotEmpty()  ? track.title
                       : track.url.isLocalFile() ? track.url.getLocalFile().getFileName()
                                                 : juce::URL::removeEscapeChars (track.url.getFileName());
    // A tag the track lacks is left out of the dictionary rather than sent as an empty string.
    const auto text = [&dict] (const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            appendEntry (dict, key, DBUS_TYPE_STRING_AS_STRING, [&value] (DBusMessageIter& e)
                         { appendString (e, value); });
    };

    appendEntry (dict, "mpris:length", DBUS_TYPE_INT64_AS_STRING, [&track] (DBusMessageIter& e)
                 { appendInt64 (e, microseconds (track.lengthSeconds)); });
    text ("xesam:url", track.url.toString (false));
    text ("xesam:title", title);
    text ("xesam:album", track.album);
    // xesam:artist is a list of strings, so the single artist goes out as an array of one.
    if (track.artist.isNotEmpty())
        appendEntry (dict, "xesam:artist", "as", [&track] (DBusMessageIter& e)
                     { appendStrings (e, { track.artist }); });
}

// answer() passes only Get, GetAll and Set, so whatever is left after the first two branches is
// Set.
DBusMessage* MprisService::answerProperties (DBusMessage& call, const juce::String& member)
{
    if (member == "Get")
    {
        const char* interface = nullptr;
        const char* name = nullptr;
        if (! argumentsOf (call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name))
            return errorFor (call, DBUS_ERROR_INVALID_ARGS, "Get takes an interface and a property (ss)");

        // The value is written straight into the reply, so the reply has to exist before the name
        // is known to be good; for an unknown property it is released and an error takes its
        // place.
        auto* reply = dbus_message_new_method_return (&call);
        DBusMessageIter into;
        dbus_message_iter_init_append (reply, &into);
        if (! appendProperty (into, textOf (interface), textOf (name)))
        {
            dbus_message_unref (reply);
            return errorFor (call, DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
        }
        return reply;
    }

    if (member == "GetAll")
    {
        const char* interface = nullptr;
        if (! argumentsOf (call, DBUS_TYPE_STRING, &interface))
            return errorFor (call, DBUS_ERROR_INVALID_ARGS, "GetAll takes an interface (s)");

        const auto wanted = textOf (interface);
        // An interface other than these two leaves names null, and the reply is an empty
        // dictionary rather than an error.
        const auto* names = wanted == rootInterface ? &rootProperties : wanted == playerInterface ? &playerProperties
                                                                                                  : nullptr;

        auto* reply = dbus_message_new_method_return (&call);
        DBusMessageIter into;
        dbus_message_iter_init_append (reply, &into);
        appendContainer (into, DBUS_TYPE_ARRAY, "{sv}", [&] (DBusMessageIter& dict)
                         {
                             if (names != nullptr)
                                 for (const auto& name : *names)
                                     appendContainer (dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&] (DBusMessageIter& entry)
                                                      {
                                                          // The result of appendProperty() needs no check
                                                          // because every listed name has a branch there.
                                                          appendString (entry, name);
                                                          appendProperty (entry, wanted, name); }); });
        return reply;
    }

    // Set: only the volume (and the rate, which stays 1).
    DBusMessageIter args;
    const char* interface = nullptr;
    const char* name = nullptr;
    // The whole signature is checked first because dbus_message_iter_get_basic() writes whatever
    // type it finds into the pointer it is given. The iterator is needed for the variant, which
    // holds its value one level down.
    if (! dbus_message_iter_init (&call, &args) || std::strcmp (dbus_message_get_signature (&call), "ssv") != 0)
        return errorFor (call, DBUS_ERROR_INVALID_ARGS, "Set takes an interface, a property and a value (ssv)");

    dbus_message_iter_get_basic (&args, &interface);
    dbus_message_iter_next (&args);
    dbus_message_iter_get_basic (&args, &name);
    dbus_message_iter_next (&args);

    const auto property = textOf (name);
    if (textOf (interface) != playerInterface || (property != "Volume" && property != "Rate"))
        return errorFor (call, DBUS_ERROR_PROPERTY_READ_ONLY, "Only Volume and Rate are written");

    DBusMessageIter value;
    dbus_message_iter_recurse (&args, &value);
    if (dbus_message_iter_get_arg_type (&value) != DBUS_TYPE_DOUBLE)
        return errorFor (call, DBUS_ERROR_INVALID_ARGS, "The value is a double (d)");

    // The type inside the variant is not part of the message's signature, hence the separate check
    // before this read.
    double number = 0.0;
    dbus_message_iter_get_basic (&value, &number);

    // A rate other than 1 cannot be played; a volume beyond the slider's ends is kept
    // within them, a negative one is silence (MPRIS).
    if (property == "Volume" && std::isfinite (number))
    {
        // 1.7 is kept as 1.0 and -0.3 as 0.0. A later Set replaces a volume still waiting. NaN,
        // infinity and any rate are ignored, yet the call succeeds.
        pendingVolume = juce::jlimit (0.0, 1.0, number);
        applySoon();
    }

    return dbus_message_new_method_return (&call);
}

//==============================================================================
void MprisService::applySoon()
{
    // The running timer will take whatever is pending when it fires, including what was just
    // added.
    if (isTimerRunning())
        return;

    // A change asked for 30 ms after the last one waits for the gap less 30 ms; once the gap has
    // passed, wait is 0 or less and the change is applied at once. A wait under half a millisecond
    // rounds to 0 and is raised to 1.
    const auto wait = lastChangeMs + minMsBetweenChanges - juce::Time::getMillisecondCounterHiRes();
    if (wait <= 0.0)
        applyPending();
    else
        startTimer (juce::jmax (1, juce::roundToInt (wait)));
}

void MprisService::timerCallback()
{
    // JUCE timers repeat, so this one is stopped to fire once. It is stopped before the changes
    // are applied because applySoon() returns early while it runs, and a request made from within
    // a player callback could not start it anew.
    stopTimer();
    applyPending();
}

void MprisService::applyPending()
{
    // The time is taken before the callbacks, so the time they take counts towards the gap.
    lastChangeMs = juce::Time::getMillisecondCounterHiRes();

    if (movePending)
    {
        // With a target of 60 seconds and an offset of -5 the player is moved to 55; without a
        // target it moves by the offset from where it is. The sum is not limited here, so the
        // callbacks can be given a position outside the file.
        if (pendingTarget)
            player.moveTo (*pendingTarget + pendingOffset);
        else
            player.moveBy (pendingOffset);
    }

    // All three are cleared together: an offset left behind would be added to the next seek.
    movePending = false;
    pendingTarget.reset();
    pendingOffset = 0.0;

    // pendingVolume is emptied before the player is called, so a Volume signal sent from within
    // setVolume() carries the player's own volume and not the request.
    if (const auto volume = std::exchange (pendingVolume, std::nullopt))
        player.setVolume (*volume);
}

//==============================================================================
juce::String MprisService::playbackStatus() const
{
    // There is no "Paused": the player either plays or is stopped.
    return player.isPlaying() ? "Playing" : "Stopped";
}

juce::String MprisService::trackId() const
{
    if (player.track().url.isEmpty())
        return noTrack;

    // The number rises with each track change, so loading the same file again gives a new id and a
    // SetPosition meant for the earlier one is ignored. With trackNumber 3 the path ends in
    // "track/3".
    return "/org/lumetra/Lumetra/track/" + juce::String (trackNumber);
}

void MprisService::playingChanged()
{
    // May be called when nothing has changed; a repeated status sends no signal. The status is
    // noted even while the bus is not connected.
    const auto status = playbackStatus();
    if (status == saidStatus)
        return;

    saidStatus = status;
    sayChanged ({ "PlaybackStatus" });
}

void MprisService::trackChanged()
{
    // The number must rise before sayChanged(), whose Metadata includes the new id.
    ++trackNumber;
    movePending = false; // asked of the track before
    // A waiting volume is kept, since it does not belong to a track. If the timer is still
    // running, it fires with no move to make.
    pendingTarget.reset();
    pendingOffset = 0.0;
    // The signal below includes PlaybackStatus, so noting it here keeps a following
    // playingChanged() from sending the same status again.
    saidStatus = playbackStatus();
    sayChanged ({ "Metadata", "CanPlay", "CanSeek", "PlaybackStatus" });
}

void MprisService::volumeChanged()
{
    // The comparison is exact, so the smallest difference is announced and an equal volume is not.
    const auto volume = player.volume();
    if (volume == saidVolume)
        return;

    saidVolume = volume;
    sayChanged ({ "Volume" });
}

// MPRIS sends no PropertiesChanged for Position. Clients work it out from the time and rate, and
// need this signal when playback jumps.
void MprisService::moved (double seconds)
{
    if (! bus.isConnected())
        return;

    auto* signal = dbus_message_new_signal (objectPath, playerInterface, "Seeked");
    // The address of this variable is passed on, so it must be the 64-bit type that
    // DBUS_TYPE_INT64 stands for.
    const auto position = microseconds (seconds);
    dbus_message_append_args (signal, DBUS_TYPE_INT64, &position, DBUS_TYPE_INVALID);
    bus.send (signal);
}

// The names must be player properties, as both the signal and the lookup use that interface.
// Values are read while the signal is built, so the player must already hold its new state when
// this is called.
void MprisService::sayChanged (const juce::StringArray& names)
{
    if (! bus.isConnected())
        return;

    auto* signal = dbus_message_new_signal (objectPath, propertiesInterface, "PropertiesChanged");
    DBusMessageIter into;
    dbus_message_iter_init_append (signal, &into);
    // The arguments must come in this order: the interface, the changed properties with their
    // values, then the names of properties changed without a value.
    appendString (into, playerInterface);
    appendContainer (into, DBUS_TYPE_ARRAY, "{sv}", [&] (DBusMessageIter& dict)
                     {
                         for (const auto& name : names)
                             appendContainer (dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&] (DBusMessageIter& entry)
                                              {
                                                  appendString (entry, name);
                                                  appendProperty (entry, playerInterface, name); }); });
    // No property is announced without its value, but the empty list is still part of the signal's
    // signature, sa{sv}as.
    appendStrings (into, {});
    bus.send (signal);
}
