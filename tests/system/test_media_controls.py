"""The desktop's media controls (MPRIS on the session bus), driven as a desktop and
its users drive a player: Debian's playerctl on a session bus of the test's own,
and hostile calls straight through dbus-python. What each call does is judged on
the panel (its face, its slider) and in the sound recorded on the sink."""

import math
import os
import random
import signal
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

import dbus  # Debian's python3-dbus

from lumetra_session import (ALERT_TITLE, OVERVIEW, PLAY, VOLUME_TEXT_BOX, SessionTest, read_float_wav,
                             wait_for, write_wav)

RATE = 44100
SECONDS = 20.0
BUS_NAME = "org.mpris.MediaPlayer2.lumetra"
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"


def amplitude_at(t):
    """The file's level rises steadily, so a level tells a position."""
    return 0.05 + 0.04 * t


def envelope(samples, seconds=0.05):
    n = int(RATE * seconds)
    return [max(map(abs, samples[i:i + n])) for i in range(0, len(samples) - n + 1, n)]


def play_briefly(test):
    """Loads a tone, plays it and hears it."""
    app = test.app
    app.wait_for_window()
    tone = os.path.join(test.work, "tone.wav")
    write_wav(tone, [(0.3 * math.sin(2 * math.pi * 500 * i / RATE),) * 2 for i in range(RATE * 3)])
    app.choose_file(tone)
    recording = os.path.join(test.artifacts, "played.wav")
    test.pulse.start_recording(recording)
    app.click(*PLAY)
    test.assertTrue(wait_for(lambda: test.face_is(test.ORANGE), 5, 0.2), "Play did not start")
    test.assertTrue(wait_for(lambda: max(read_float_wav(recording)[0][-RATE // 10:], default=0) > 0.2, 5, 0.1),
                    "nothing was heard")


class SessionBus:
    """A session bus of the test's own: a dbus-daemon, stopped with the test."""

    def __init__(self):
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        self.address, self.pid = out[0], int(out[1])
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


class MediaControlsTest(SessionTest):
    def setUp(self):
        self.bus = SessionBus()
        self.addCleanup(self.bus.close)
        super().setUp()

    def app_env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.bus.address}

    def start_app(self):
        self.app.wait_for_window()

    def playerctl(self, *args):
        result = subprocess.run(["playerctl", "-p", "lumetra", *args], env=self.bus.env, capture_output=True,
                                text=True, timeout=10)
        return result.stdout.strip()

    def metadata(self):
        return self.playerctl("metadata", "--format",
                              "{{title}}|{{artist}}|{{album}}|{{mpris:length}}|{{xesam:url}}|{{mpris:trackid}}").split("|")

    def make_files(self):
        ramp = os.path.join(self.work, "plain ramp.wav")
        write_wav(ramp, [(amplitude_at(i / RATE) * math.sin(2 * math.pi * 500 * i / RATE),) * 2
                         for i in range(int(RATE * SECONDS))])
        tagged = os.path.join(self.work, "ramp.wav")
        self.run_tool("ffmpeg", "-loglevel", "error", "-i", ramp, "-c", "copy", "-metadata", "title=Ramp Title",
                      "-metadata", "artist=Ramp Artist", "-metadata", "album=Ramp Album", tagged)
        files = {"ramp": tagged, "untagged": ramp}
        files["mp3"] = os.path.join(self.work, "song.mp3")
        self.run_tool("lame", "--quiet", "--tt", "Mp3 Tïtle", "--ta", "Mp3 Artist", "--tl", "Mp3 Album", ramp,
                      files["mp3"])
        files["flac"] = os.path.join(self.work, "song.flac")
        self.run_tool("flac", "-s", "-T", "TITLE=Flac Title", "-T", "artist=Flac Artist", "-T", "ALBUM=Flac Album",
                      ramp, "-o", files["flac"])
        files["aiff"] = os.path.join(self.work, "song.aiff")
        self.run_tool("ffmpeg", "-loglevel", "error", "-i", ramp, "-metadata", "title=Aiff Title", "-metadata",
                      "author=Aiff Artist", files["aiff"])
        return files

    def run_tool(self, *command):
        subprocess.run(command, check=True, capture_output=True, timeout=60)

    def uri(self, path):
        return "file://" + urllib.parse.quote(path)

    def open_and_wait(self, path, title):
        self.playerctl("open", self.uri(path))
        self.assertTrue(wait_for(lambda: self.metadata()[0] == title, 10, 0.2),
                        f"{os.path.basename(path)}: the title is {self.metadata()[0]!r}, not {title!r}")

    def test_playerctl_reads_and_drives_the_panel_and_the_sound_follows(self):
        files = self.make_files()
        self.start_app()
        app = self.app
        self.assertTrue(wait_for(lambda: "lumetra" in self.playerctl("-l").split(), 10, 0.2),
                        "the player is not on the bus")
        self.assertEqual(self.playerctl("status"), "Stopped")
        self.assertEqual(self.playerctl("metadata"), "", "metadata without a file")

        self.open_and_wait(files["ramp"], "Ramp Title")
        title, artist, album, length, url, first_id = self.metadata()
        self.assertEqual((artist, album), ("Ramp Artist", "Ramp Album"))
        self.assertEqual(int(length), int(SECONDS * 1e6))
        self.assertEqual(url, self.uri(files["ramp"]))

        recording = os.path.join(self.artifacts, "recording.wav")
        self.pulse.start_recording(recording)
        marks = {"start": self.pulse.recorded_seconds()}
        self.playerctl("play")
        self.assertEqual(self.playerctl("status"), "Playing")
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.2), "Play did not show Stop")
        self.assertTrue(wait_for(lambda: max(read_float_wav(recording)[0][-RATE // 10:], default=0) > 0.04, 5, 0.1),
                        "a Play through the bus was not heard")

        time.sleep(2.0)
        heard = float(self.playerctl("position"))
        self.assertTrue(1.8 < heard < 3.0, f"position {heard} s after about 2 s of playing")

        # Ten seconds on: heard as the ramp's level ten seconds further.
        marks["seek"] = self.pulse.recorded_seconds()
        self.playerctl("position", "10+")
        moved = float(self.playerctl("position"))
        self.assertTrue(heard + 9.5 < moved < heard + 11.5, f"position {moved} s after 10+ from {heard} s")

        time.sleep(1.5)
        slider_area = (VOLUME_TEXT_BOX[0] - 50, VOLUME_TEXT_BOX[1] - 20, 360, 40)
        slider_before = app.colours_in(app.screenshot("slider-before.png"), slider_area)
        marks["volume"] = self.pulse.recorded_seconds()
        self.playerctl("volume", "0.5")
        self.assertEqual(self.playerctl("volume"), "0.500000")
        self.assertTrue(wait_for(lambda: app.colours_in(app.screenshot("slider-after.png"), slider_area)
                                 != slider_before, 5, 0.2), "the Volume slider did not move")
        time.sleep(1.5)

        self.playerctl("stop")
        self.assertEqual(self.playerctl("status"), "Stopped")
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 5, 0.2), "Stop did not show Play")
        self.assertTrue(self.pulse.wait_for_sound_to_end(5, 0.5), "the sound went on after a Stop through the bus")
        self.assertEqual(float(self.playerctl("position")), 0.0, "Stop rewinds")

        self.playerctl("play-pause")
        self.assertEqual(self.playerctl("status"), "Playing")
        self.playerctl("play-pause")
        self.assertEqual(self.playerctl("status"), "Stopped")

        # The window's own button is seen on the bus.
        follower = subprocess.Popen(["playerctl", "-p", "lumetra", "--follow", "status"], env=self.bus.env,
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (follower.kill(), follower.wait(), follower.stdout.close()))
        lines = []
        threading.Thread(target=lambda: [lines.append(line.strip()) for line in follower.stdout], daemon=True).start()
        self.assertTrue(wait_for(lambda: lines == ["Stopped"], 5, 0.1), lines)
        app.click(*PLAY)
        self.assertTrue(wait_for(lambda: lines[-1:] == ["Playing"], 5, 0.1), lines)
        app.click(*PLAY)
        self.assertTrue(wait_for(lambda: lines[-1:] == ["Stopped"], 5, 0.1), lines)
        self.pulse.stop_recording()

        left, _ = read_float_wav(recording)
        levels = envelope(left)
        def level(at, seconds=0.3):
            window = levels[int(at / 0.05):int((at + seconds) / 0.05)]
            return sorted(window)[len(window) // 2]
        # The seek is heard as a rise of ten seconds' worth of ramp, the volume as a fall of
        # 6 dB. The marks are the recording's length when the call went, which parec's
        # buffered writes put a little behind what it has recorded.
        def first_window(after, step):
            return next(i for i in range(max(0, int((after - 1.0) / 0.05)), len(levels) - 1) if step(i)) * 0.05
        seek_at = first_window(marks["seek"], lambda i: levels[i + 1] > levels[i] + 0.2)
        self.assertLess(abs(seek_at - marks["seek"]), 1.0, "the seek was not heard at once")
        before, after = level(seek_at - 0.4), level(seek_at + 0.15)
        self.assertAlmostEqual(after - before, 0.04 * 10, delta=0.06, msg=(before, after))
        drop_at = first_window(marks["volume"], lambda i: levels[i + 1] < 0.75 * levels[i])
        self.assertLess(abs(drop_at - marks["volume"]), 1.0, "the volume was not heard at once")
        before, after = level(drop_at - 0.4), level(drop_at + 0.15)
        self.assertAlmostEqual(20 * math.log10(after / before), -6.02, delta=0.5, msg=(before, after))

        # Each format's own tags, or the file's name where it has none; a new id each load.
        for name, expected in [("mp3", ("Mp3 Tïtle", "Mp3 Artist", "Mp3 Album")),
                               ("flac", ("Flac Title", "Flac Artist", "Flac Album")),
                               ("aiff", ("Aiff Title", "Aiff Artist", "")),
                               ("untagged", ("plain ramp.wav", "", ""))]:
            with self.subTest(name):
                self.open_and_wait(files[name], expected[0])
                self.assertEqual(tuple(self.metadata()[:3]), expected)
        self.assertNotEqual(self.metadata()[5], first_id)

        self.assertEqual(app.close_window(10), 0, app.output())

    def test_bad_and_flooding_calls_get_an_error_or_nothing(self):
        ramp = os.path.join(self.work, "ramp.wav")
        write_wav(ramp, [(amplitude_at(i / RATE) * math.sin(2 * math.pi * 500 * i / RATE),) * 2
                         for i in range(int(RATE * SECONDS))])
        self.start_app()
        app = self.app
        bus = dbus.bus.BusConnection(self.bus.address)
        self.assertTrue(wait_for(lambda: bus.name_has_owner(BUS_NAME), 10, 0.2), "the player is not on the bus")
        player = dbus.Interface(bus.get_object(BUS_NAME, PATH), PLAYER)
        properties = dbus.Interface(bus.get_object(BUS_NAME, PATH), "org.freedesktop.DBus.Properties")

        def position():
            return properties.Get(PLAYER, "Position") / 1e6

        def error_of(interface, member, signature, *args):
            # As the client sends it, with no introspection to correct the types.
            try:
                bus.call_blocking(BUS_NAME, PATH, interface, member, signature, args)
            except dbus.DBusException as error:
                return error.get_dbus_name()
            return None

        player.OpenUri(self.uri(ramp))
        self.assertTrue(wait_for(lambda: properties.Get(PLAYER, "CanSeek"), 10, 0.2), "the file did not load")
        track = properties.Get(PLAYER, "Metadata")["mpris:trackid"]
        player.SetPosition(track, dbus.Int64(5_000_000))
        self.assertAlmostEqual(position(), 5.0, delta=0.01)

        invalid = "org.freedesktop.DBus.Error.InvalidArgs"
        props = "org.freedesktop.DBus.Properties"
        end = int(SECONDS * 1e6)
        for case, interface, member, signature, args, expected in [
            ("seek by a text", PLAYER, "Seek", "s", ("ten",), invalid),
            ("seek by a double", PLAYER, "Seek", "d", (1.5,), invalid),
            ("seek by nothing", PLAYER, "Seek", "", (), invalid),
            ("set position without a track", PLAYER, "SetPosition", "x", (1,), invalid),
            ("set position by a text track", PLAYER, "SetPosition", "sx", (track, 1_000_000), invalid),
            ("another track's id", PLAYER, "SetPosition", "ox", ("/org/lumetra/other", 1_000_000), None),
            ("a negative position", PLAYER, "SetPosition", "ox", (track, -1), None),
            ("past the end", PLAYER, "SetPosition", "ox", (track, end + 1), None),
            ("far past the end", PLAYER, "SetPosition", "ox", (track, 2**63 - 1), None),
            ("an http URI", PLAYER, "OpenUri", "s", ("http://example.invalid/song.mp3",),
             "org.freedesktop.DBus.Error.NotSupported"),
            ("not a URI", PLAYER, "OpenUri", "s", ("song.mp3",), "org.freedesktop.DBus.Error.NotSupported"),
            ("a URI as a number", PLAYER, "OpenUri", "i", (3,), invalid),
            ("a volume as text", props, "Set", "ssv", (PLAYER, "Volume", "loud"), invalid),
            ("a volume without a variant", props, "Set", "ssd", (PLAYER, "Volume", 0.5), invalid),
            ("a read-only property", props, "Set", "ssv", (PLAYER, "PlaybackStatus", "Playing"),
             "org.freedesktop.DBus.Error.PropertyReadOnly"),
            ("no such property", props, "Get", "ss", (PLAYER, "Loudness"), "org.freedesktop.DBus.Error.UnknownProperty"),
            ("get by a number", props, "Get", "si", (PLAYER, 4), invalid),
            ("no such method", PLAYER, "Rewind", "", (), "org.freedesktop.DBus.Error.UnknownMethod"),
            ("pause, which it cannot", PLAYER, "Pause", "", (), None),
        ]:
            with self.subTest(case):
                self.assertEqual(error_of(interface, member, signature, *args), expected)
                time.sleep(0.05)  # a move would be applied by now
                self.assertAlmostEqual(position(), 5.0, delta=0.01)
                self.assertEqual(properties.Get(PLAYER, "PlaybackStatus"), "Stopped")

        for volume, kept in [(7.0, 1.0), (-1.0, 0.0), (0.25, 0.25)]:
            properties.Set(PLAYER, "Volume", dbus.Double(volume))
            self.assertEqual(properties.Get(PLAYER, "Volume"), kept)

        # A missing file: the alert a dropped file that cannot be read gives.
        self.assertIsNone(error_of(PLAYER, "OpenUri", "s", self.uri(os.path.join(self.work, "missing.wav"))))
        self.assertTrue(wait_for(lambda: app.find_window(ALERT_TITLE), 10, 0.2), "no alert for a missing file")
        self.assertTrue(app.dismiss_alert(), "the alert did not close")

        player.OpenUri(self.uri(ramp))
        self.assertTrue(wait_for(lambda: properties.Get(PLAYER, "CanSeek"), 10, 0.2), "the file did not load again")
        track = properties.Get(PLAYER, "Metadata")["mpris:trackid"]
        player.Play()
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.2))

        # A thousand calls a second for five seconds, answers unread: the window goes on
        # painting (the cursor moves), and every move stays within the file.
        random.seed(54)
        calls = [lambda: ("Seek", PLAYER, [dbus.Int64(random.randint(-3_000_000, 3_000_000))]),
                 lambda: ("SetPosition", PLAYER, [track, dbus.Int64(random.randint(-5_000_000, 25_000_000))]),
                 lambda: ("Get", "org.freedesktop.DBus.Properties", [PLAYER, "Position"]),
                 lambda: ("GetAll", "org.freedesktop.DBus.Properties", [PLAYER]),
                 lambda: ("Set", "org.freedesktop.DBus.Properties", [PLAYER, "Volume", dbus.Double(random.random())]),
                 lambda: ("Seek", PLAYER, ["not a number"])]
        flooder = dbus.bus.BusConnection(self.bus.address)
        shots = []
        started = time.monotonic()
        sent = 0
        while time.monotonic() - started < 5.0:
            for _ in range(50):
                member, interface, args = random.choice(calls)()
                message = dbus.lowlevel.MethodCallMessage(BUS_NAME, PATH, interface, member)
                message.append(*args)
                flooder.send_message(message)
                sent += 1
            if int((time.monotonic() - started) * 2) > len(shots):
                shots.append(app.colours_in(app.screenshot(f"flood-{len(shots)}.png"), OVERVIEW))
            time.sleep(max(0.0, started + sent / 1000.0 - time.monotonic()))
        self.assertGreater(sent, 4500)
        changed = sum(1 for a, b in zip(shots, shots[1:]) if a != b)
        self.assertGreaterEqual(changed, len(shots) // 2, f"the window painted {changed} of {len(shots) - 1} times")

        self.assertTrue(wait_for(lambda: properties.Get(PLAYER, "PlaybackStatus") in ("Playing", "Stopped"), 10, 0.5))
        self.assertTrue(0.0 <= position() <= SECONDS, position())
        self.assertIsNone(app.process.poll(), "the program ended")
        self.assertEqual(app.close_window(10), 0, app.output())

    def test_a_name_already_taken_leaves_the_program_as_it_is(self):
        holder = dbus.bus.BusConnection(self.bus.address)
        self.assertEqual(holder.request_name(BUS_NAME), dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER)
        play_briefly(self)
        self.assertEqual(holder.get_name_owner(BUS_NAME), holder.get_unique_name())
        self.assertEqual(self.app.close_window(10), 0, self.app.output())
        said = self.app.output().lower()
        self.assertFalse("bus" in said or "mpris" in said, f"the program spoke of it: {said}")


class SilentBusTest(SessionTest):
    """A socket that takes the connection and then says nothing: the handshake waits
    for ever, on the bus's own thread."""

    def app_env(self):
        path = os.path.join(self.work, "silent-bus")
        self.silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.silent.bind(path)
        self.silent.listen(4)
        self.addCleanup(self.silent.close)
        self.held = []
        threading.Thread(target=lambda: [self.held.append(self.silent.accept()) for _ in range(4)], daemon=True).start()
        return {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + path}

    def test_a_bus_that_never_answers_keeps_nothing_waiting(self):
        # The window opens, plays and closes at once.
        play_briefly(self)
        self.assertTrue(self.held, "the program did not try the bus")
        started = time.monotonic()
        self.assertEqual(self.app.close_window(10), 0, self.app.output())
        self.assertLess(time.monotonic() - started, 3.0, "quitting waited")


if __name__ == "__main__":
    unittest.main()
