"""How soon Play, a seek, Stop and a volume change are heard, and how far the display is
from the sound, for Lumetra and Audacious on the same servers in the same run.

Each player plays a ramp whose every sample tells its place in the file (as the timing
tests do) into a private PulseAudio server and then a private PipeWire stack, whose
null sink's monitor is recorded with the time each chunk arrives. Each run: Play, a
seek to 8 s after 1.5 s, Stop after 1.5 s more. Lumetra is driven through its window
(the Play button, a drag on the overview), Audacious by `audtool` in its D-Bus session.
The display is one pixel watched on screen: Lumetra's left peak meter, the bottom of
the lowest bar of the visualisation in Audacious's info bar; its lead is the moment it
lit after Play less the moment the sound began (negative: shown before it is heard).
After those runs, the volume goes from 100 to 10 and back RUNS times while the file
plays: Lumetra's typed into its Volume box (timed from the Return key), Audacious's by
`audtool set-volume`, which its output sets on the server's stream; heard when a 2-ms
window of the recording is 10 dB below the level before.
A screenshot of each player while it played is left beside the figures.

usage: measure_lags.py LUMETRA RESULTS_FOLDER  (prints JSON: times in ms per server,
player and action)
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "system"))
from lumetra_session import (OVERVIEW, PLAY, VOLUME_TEXT_BOX, LumetraApp, PipeWireServer, PixelWatcher,  # noqa: E402
                             PulseServer, TimedRecording, VirtualDisplay, wait_for)
from test_output_timing import METER_PIXEL, SECONDS, Ramp, sound_stretches, unbroken_runs  # noqa: E402

RUNS = 3
SEEK_TO_SECONDS = 8


class Lumetra:
    def __init__(self, binary, display, server, song, work):
        self.app = LumetraApp(display, server.home, binary=binary, artifacts=work)
        self.app.wait_for_window()
        self.app.choose_file(song)
        time.sleep(1.0)
        self.display, self.window, self.pixel = display, self.app.window, METER_PIXEL

    def play(self):
        moment = time.monotonic()
        self.app.click(*PLAY)
        return moment

    stop = play  # the same button

    def set_volume(self, percent):
        self.app.click(*VOLUME_TEXT_BOX)
        time.sleep(0.3)
        self.app.type_text(str(percent))
        time.sleep(0.3)
        moment = time.monotonic()
        self.app.key("Return")
        return moment

    def seek(self):
        x, y, width, height = OVERVIEW
        to = x + width * SEEK_TO_SECONDS // SECONDS
        return self.app.drag(to - 20, y + height // 2, to, steps=1)  # timed from the move that lands

    def screenshot(self, path):
        self.display.run("import", "-window", self.window, path)

    def close(self):
        self.app.close_window()
        self.app.kill()


class Audacious:
    # The info bar's visualisation: its lowest bar in Audacious's default blue.
    def is_bar(rgb):
        return rgb[2] > 0x90 and rgb[0] < 0x40

    def __init__(self, display, server, song, work):
        self.display = display
        self.env = dict(display.env, HOME=server.home, XDG_RUNTIME_DIR=server.runtime)
        self.env.pop("XDG_CONFIG_HOME", None)
        # A bus of its own, shared with audtool.
        address, pid = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                      env=self.env, capture_output=True, text=True, check=True).stdout.split()
        self.bus_pid = int(pid)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.process = subprocess.Popen(["audacious", song], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.window = None  # the screen: the pixel is found on it
        wait_for(lambda: self.tool("playback-status").strip() == "playing", 30, 0.2)
        time.sleep(2.0)
        self.pixel = self.find_bar()
        self.tool("playback-stop")
        time.sleep(1.0)

    def tool(self, *args):
        return subprocess.run(["audtool", *args], env=self.env, capture_output=True, text=True, timeout=10).stdout

    def find_bar(self):
        """The screen's lowest pixel of the visualisation's bars, while it plays."""
        from Xlib import X
        from Xlib import display as xdisplay
        connection = xdisplay.Display(self.display.name)
        try:
            root = connection.screen().root
            geometry = root.get_geometry()
            data = root.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            connection.close()
        for y in range(geometry.height - 1, -1, -1):
            row = y * geometry.width * 4
            for x in range(geometry.width):
                b, g, r = data[row + 4 * x:row + 4 * x + 3]
                if Audacious.is_bar((r, g, b)):
                    return x, y
        raise RuntimeError("Audacious shows no visualisation")

    def play(self):
        moment = time.monotonic()
        self.tool("playback-play")
        return moment

    def stop(self):
        moment = time.monotonic()
        self.tool("playback-stop")
        return moment

    def seek(self):
        moment = time.monotonic()
        self.tool("playback-seek", str(SEEK_TO_SECONDS))
        return moment

    def set_volume(self, percent):
        moment = time.monotonic()
        self.tool("set-volume", str(percent))
        return moment

    def screenshot(self, path):
        self.display.run("import", "-window", "root", path)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        subprocess.run(["kill", str(self.bus_pid)])


def played(samples, rate):
    """(first, end) frames of the sound from each Play to its Stop: a seek may leave a
    moment of silence (Audacious's did on PulseAudio, 5 ms), which does not end it."""
    merged = []
    for first, end in sound_stretches(samples, rate):
        if merged and first - merged[-1][1] < rate // 2:
            merged[-1] = (merged[-1][0], end)
        else:
            merged.append((first, end))
    return merged


def volume_heard(recording, moment, down_db=10.0, window_seconds=0.002):
    """When the recording first fell down_db below its level just before `moment`."""
    rate = recording.rate
    left = recording.left()
    at = recording.frame_at(moment)

    def rms(part):
        return math.sqrt(sum(v * v for v in part) / max(1, len(part)))

    before = rms(left[at - rate // 10:at - rate // 50])
    n = int(rate * window_seconds)
    for start in range(at, len(left) - n, n // 2):
        if rms(left[start:start + n]) < before * 10 ** (-down_db / 20):
            return recording.time_of(start)
    return None


def measure(make_player, server_class, shot):
    """Play, seek and Stop RUNS times; the lags in ms, one per run and action."""
    work = tempfile.mkdtemp(prefix="bench-lags-")
    display = VirtualDisplay()
    server = server_class(os.path.join(work, "home"))
    player = None
    try:
        ramp = Ramp(server.RATE)
        song = os.path.join(work, "ramp.wav")
        ramp.write(song)
        player = make_player(display, server, song, work)
        recording = TimedRecording(server, ramp.rate)
        watcher = PixelWatcher(display, player.window, *player.pixel)
        moments = []
        try:
            for run in range(RUNS):
                time.sleep(0.6)
                play = player.play()
                time.sleep(1.5)
                seek = player.seek()
                time.sleep(1.0)
                if run == 0:
                    player.screenshot(shot)
                time.sleep(0.5)
                moments.append((play, seek, player.stop()))
                time.sleep(0.8)
            player.play()
            time.sleep(1.5)
            volume_moments = []
            for run in range(RUNS):
                volume_moments.append(player.set_volume(10))
                time.sleep(1.0)
                player.set_volume(100)
                time.sleep(1.0)
            player.stop()
            time.sleep(0.5)
        finally:
            watcher.stop()
            recording.stop()
        samples = recording.left()
        runs = unbroken_runs(samples, ramp, ramp.rate)
        lags = {"play": [], "seek": [], "stop": [], "display": [], "volume": []}
        for moment in volume_moments:
            heard = volume_heard(recording, moment)
            lags["volume"].append(1000 * (heard - moment) if heard is not None else None)
        for (play, seek, stop), (first, end) in zip(moments, played(samples, ramp.rate)):
            starts = [a for a, _, _ in runs if first <= a < end]
            heard = recording.time_of(first)
            lags["play"].append(1000 * (heard - play))
            lags["seek"].append(1000 * (recording.time_of(starts[1]) - seek) if len(starts) == 2 else None)
            lags["stop"].append(1000 * (recording.time_of(end) - stop))
            lit = watcher.first_change(True, play)
            lags["display"].append(1000 * (lit - heard) if lit is not None else None)
        return lags
    finally:
        if player is not None:
            player.close()
        server.close()
        display.close()


def main():
    binary, results = sys.argv[1:3]
    figures = {}
    for name, server_class in (("PulseAudio", PulseServer), ("PipeWire", PipeWireServer)):
        figures[name] = {
            "lumetra": measure(lambda d, s, song, w: Lumetra(binary, d, s, song, w), server_class,
                               os.path.join(results, f"lags-lumetra-{name}.png")),
            "audacious": measure(Audacious, server_class, os.path.join(results, f"lags-audacious-{name}.png")),
        }
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
