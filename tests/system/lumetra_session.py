"""Runs the real Lumetra binary as a person would: on a virtual display with a
window manager, with a sound device of the test's own, driven by mouse and
keyboard (xdotool) and watched through screenshots (ImageMagick)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

# The one way to start a virtual display, shared with the scripts.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from virtual_display import VirtualDisplay, wait_for  # noqa: E402,F401

WINDOW_TITLE = "Lumetra - Test Version"
CHOOSER_TITLE = "Select an audio file..."
ALERT_TITLE = "Error loading file"

# Where things are in the window (client coordinates), for every script that looks or clicks.
PLAY = (100, 235)  # the Play/Stop button
VOLUME_TEXT_BOX = (70, 300)
OVERVIEW = (16, 15, 735, 170)  # x, y, width, height
SPECTRUM = (425, 250, 325, 170)
# A corner of the panel's background: its colour (#232C30) shows once JUCE has painted the
# window (an X window shows white or black before that, never this).
BACKGROUND_PIXEL, BACKGROUND = (5, 5), (0x23, 0x2C, 0x30)
CORRELATION_PIXEL = (747, 219)  # the correlation bar at +1 (green) once the displays run
WAVEFORM_GREY = "#D3D3D3"


class PulseServer:
    """A PulseAudio server with a null sink, made ALSA's default for a HOME of its own.
    Playback into it runs in real time; its monitor can be recorded."""

    SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "pulse-test-server")
    RATE = 44100  # the null sink's
    RECORD_LATENCY_MS = 5  # what a timed recording asks for
    NATIVE_ARGS = ""  # for the protocol module: "auth-anonymous=1" lets other users in
    # A listener on the monitor at this latency keeps the null sink consuming in real
    # time, as a sound card would; None runs without it, as a desktop with only the
    # player running does (the sink then renders ahead in blocks of up to two seconds).
    LATENCY_KEEPER_MS = 10

    def __init__(self, home):
        self.home = home
        self.runtime = os.path.join(home, "run")
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.env.pop("DISPLAY", None)
        self.env["PULSE_TEST_SINK_RATE"] = str(self.RATE)  # the server's own default stays 44.1 kHz
        self.env["PULSE_TEST_NATIVE_ARGS"] = self.NATIVE_ARGS
        self.server = self.keeper = None
        self.record_rate = 44100
        self.start()
        self.recorder = None

    def start(self):
        """Starts the server (again, after stop())."""
        self.server = subprocess.Popen([self.SERVER], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        if not wait_for(lambda: subprocess.run(["pactl", "set-default-sink", "capture"], env=self.env,
                                               capture_output=True).returncode == 0, 15, 0.1):
            raise RuntimeError("PulseAudio did not start")
        if self.LATENCY_KEEPER_MS is None:
            return
        # The null sink consumes in large blocks unless a stream asks for low latency.
        self.keeper = subprocess.Popen(
            f"exec parec -d capture.monitor --latency-msec={self.LATENCY_KEEPER_MS} > /dev/null",
            shell=True, env=self.env)
        # Its first block, rendered before the keeper's request reached it, is two seconds
        # long: what is written meanwhile lands that late, and the change of latency after
        # it costs a moment of sound.
        wait_for(lambda: 0 <= self.sink_latency_us() < 100000, 5, 0.05)

    def sink_latency_us(self):
        """What the null sink holds rendered ahead of its monitor, by pactl; -1 if unknown."""
        listing = subprocess.run(["pactl", "list", "sinks"], env=self.env, capture_output=True, text=True).stdout
        found = re.search(r"Latency: (\d+) usec", listing)
        return int(found.group(1)) if found else -1

    def stop(self):
        """Kills the server at once, as a crash would."""
        self.stop_recording()
        for process in (self.keeper, self.server):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(5)

    def sink_inputs(self):
        """What `pactl list sink-inputs` says of the streams playing into the server."""
        return subprocess.run(["pactl", "list", "sink-inputs"], env=self.env, capture_output=True,
                              text=True).stdout

    def start_recording(self, path, timeout=10, rate=44100):
        """Starts recording the sink's monitor at `rate`; returns once the recording is under
        way (the monitor delivers silence while nothing plays, so the file grows)."""
        self.record_path = path
        self.record_rate = rate
        self.recorder = subprocess.Popen(
            ["parec", "-d", "capture.monitor", "--format=float32le", f"--rate={rate}", "--channels=2",
             f"--latency-msec={max(20, self.RECORD_LATENCY_MS)}", "--file-format=wav", path], env=self.env)
        if not wait_for(lambda: os.path.exists(path) and self.recorded_seconds() > 0.05, timeout, 0.02):
            raise AssertionError("the recording did not start")

    def missed_cycles(self):
        """PulseAudio's null sink has no graph cycles to miss."""
        return 0

    def underflows(self, client="Lumetra"):
        """PulseAudio logs no underflows here; its streams are judged by the recording alone."""
        return None

    def wait_for_sound_to_end(self, timeout, quiet_seconds=1.0):
        """Waits until the recording holds sound followed by quiet_seconds of silence:
        what was queued in the server has been heard. True if it came to that."""
        def ended():
            left, right = read_float_wav(self.record_path)
            n = int(quiet_seconds * self.record_rate)
            if len(left) <= n:
                return False
            quiet = max(max(map(abs, left[-n:])), max(map(abs, right[-n:]))) <= 1e-3
            return quiet and max(map(abs, left[:-n]), default=0.0) > 1e-3
        return wait_for(ended, timeout, 0.2)

    def recorded_seconds(self):
        return max(0, os.path.getsize(self.record_path) - 44) / (8.0 * self.record_rate)

    def stop_recording(self):
        if self.recorder:
            self.recorder.send_signal(signal.SIGINT)
            self.recorder.wait(10)
            self.recorder = None

    def close(self):
        self.stop()


class PulseServerAt48k(PulseServer):
    """A PulseAudio server as a 48 kHz desktop runs it, with a trap: its sink runs at
    48 kHz while the server's own default rate stays 44.1 kHz."""

    RATE = 48000


class PipeWireServer(PulseServer):
    """A private PipeWire stack as current desktops run it (pipewire, wireplumber and
    pipewire-pulse in a D-Bus session of their own), serving the PulseAudio protocol,
    with a null sink "capture" made the default. Same use as PulseServer."""

    RATE = 48000
    # PipeWire runs its whole graph at the smallest latency a client asks for. On these
    # machines its usual 1,024-frame quantum (21 ms) is not kept even at idle: paplay
    # alone, recorded at 21 ms, lost a quantum or more in 2 of 3 runs, and Lumetra alike.
    # At 2,048 frames (42 ms, the latency Lumetra's stream asks for itself) it lost
    # nothing in 4 of 4.
    RECORD_LATENCY_MS = 42

    def __init__(self, home):
        os.makedirs(home, exist_ok=True)
        self.log_path = os.path.join(home, "pipewire-pulse.log")
        self.config_home = os.path.join(home, "config")
        os.makedirs(self.config_home, exist_ok=True)
        super().__init__(home)
        self.env["XDG_CONFIG_HOME"] = self.config_home

    def start(self):
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        env = dict(self.env, XDG_CONFIG_HOME=os.path.join(self.home, "config"))
        # A session and process group of its own (start_new_session), so that stop() ends
        # every part of the stack; setsid(1) here would fork away from the group.
        self.server = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c",
             "pipewire & sleep 0.5; wireplumber & PIPEWIRE_DEBUG=3 pipewire-pulse 2>>\"$PIPEWIRE_PULSE_LOG\" & wait"],
            env=dict(env, PIPEWIRE_PULSE_LOG=self.log_path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)

        def sink_is_default():
            if "capture" not in self.pactl("list", "short", "sinks"):
                self.pactl("load-module", "module-null-sink", "sink_name=capture", f"rate={self.RATE}",
                           "channels=2", "format=float32le")
            self.pactl("set-default-sink", "capture")
            return self.pactl("get-default-sink").strip() == "capture"
        if not wait_for(sink_is_default, 20, 0.2):
            raise RuntimeError("PipeWire did not start")
        self.keeper = None

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, timeout=10).stdout

    def missed_cycles(self):
        """How often the PulseAudio server's nodes missed a cycle of PipeWire's graph, by its
        own log: each miss drops a quantum of every stream it serves, player's and recorder's
        alike, whatever the player did."""
        try:
            with open(self.log_path, errors="replace") as log:
                return sum(1 for line in log if "missed" in line and "wakeups" in line)
        except FileNotFoundError:
            return 0

    def underflows(self, client="Lumetra"):
        """How often the server ran out of a client's sound, by its own log: pipewire-pulse
        logs an UNDERFLOW each time a stream's queue runs dry. A quantum the graph drops of
        one stream alone under load is not one: the stream's queue stays full meanwhile."""
        try:
            with open(self.log_path, errors="replace") as log:
                return sum(1 for line in log if f"[{client}]: UNDERFLOW" in line)
        except FileNotFoundError:
            return 0

    def stop(self):
        self.stop_recording()
        if self.server is not None and self.server.poll() is None:
            try:
                os.killpg(self.server.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.server.wait(5)


class TimedRecording:
    """Records the sink's monitor raw, stamping each chunk with the monotonic clock as it
    arrives, so that a frame's time can be told: the earliest of (arrival - frames after
    it / rate) over the chunks that end at or after it."""

    def __init__(self, server, rate):
        import threading
        self.rate = rate
        self.data = bytearray()
        self.chunks = []  # (frames recorded so far, arrival)
        self.process = subprocess.Popen(
            ["parec", "-d", "capture.monitor", "--raw", "--format=float32le", f"--rate={rate}", "--channels=2",
             f"--latency-msec={server.RECORD_LATENCY_MS}"], env=server.env, stdout=subprocess.PIPE)
        # Room for seconds of sound in the pipe: while this process is slow to read, parec
        # blocks and the server drops what it records meanwhile (a PipeWire recording came
        # out 0.7 s short), and every later frame's time comes out early.
        import fcntl
        fcntl.fcntl(self.process.stdout.fileno(), getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        if not wait_for(lambda: len(self.data) > rate * 8 // 10, 10, 0.02):  # a tenth of a second
            raise AssertionError("the recording did not start")

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            now = time.monotonic()
            if not chunk:
                return
            self.data += chunk
            self.chunks.append((len(self.data) // 8, now))

    def left(self):
        import array
        samples = array.array("f")
        samples.frombytes(bytes(self.data[:len(self.data) // 8 * 8]))
        return samples[0::2]

    def time_of(self, frame):
        import bisect
        ends = [c[0] for c in self.chunks]
        i = bisect.bisect_left(ends, frame + 1)
        return min((arrival - (end - frame) / self.rate for end, arrival in self.chunks[i:i + 200]), default=None)

    def frame_at(self, moment):
        """The first frame heard at or after a moment of the monotonic clock."""
        low, high = 0, len(self.data) // 8
        while low < high:
            middle = (low + high) // 2
            if self.time_of(middle) < moment:
                low = middle + 1
            else:
                high = middle
        return low

    def stop(self):
        self.process.terminate()
        self.process.wait(5)
        self.thread.join(5)
        self.process.stdout.close()


class PixelWatcher:
    """Watches one pixel of a window every couple of milliseconds (python-xlib) and keeps
    the moments it turns lit (any channel above a dark level) or dark. Without a window,
    a pixel of the screen."""

    def __init__(self, display, window, x, y, is_lit=None):
        """`is_lit`: what counts as lit, from the pixel's (r, g, b); else any channel above
        a dark level."""
        import threading
        from Xlib import display as xdisplay
        self.is_lit = is_lit or (lambda rgb: max(rgb) > 0x30)
        self.connection = xdisplay.Display(display.name)
        self.window = (self.connection.create_resource_object("window", int(window)) if window
                       else self.connection.screen().root)
        self.x, self.y = x, y
        self.changes = []  # (time, lit)
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        from Xlib import X
        lit = None
        while self.running:
            image = self.window.get_image(self.x, self.y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
            now = time.monotonic()
            blue, green, red = image.data[0:3]  # ZPixmap on a 24-bit visual: BGRx
            value = self.is_lit((red, green, blue))
            if value != lit:
                self.changes.append((now, value))
                lit = value
            time.sleep(0.002)

    def first_change(self, lit, after):
        return next((t for t, v in self.changes if v == lit and t > after), None)

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.connection.close()


class TitleWatcher:
    """Keeps the moments a window's title changes, and the titles, from the X server's
    property events (python-xlib): no polling, no process started per look."""

    def __init__(self, display, window):
        import threading
        from Xlib import X, Xatom, display as xdisplay
        self.connection = xdisplay.Display(display.name)
        self.window = self.connection.create_resource_object("window", int(window))
        self.window.change_attributes(event_mask=X.PropertyChangeMask)
        self.name_atoms = (Xatom.WM_NAME, self.connection.intern_atom("_NET_WM_NAME"))
        self.connection.sync()
        self.changes = [(time.monotonic(), self._title())]  # (time, title)
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _title(self):
        from Xlib import X
        for atom in self.name_atoms[::-1]:  # JUCE sets both, _NET_WM_NAME in UTF-8
            prop = self.window.get_full_property(atom, X.AnyPropertyType)
            if prop and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        return ""

    def _watch(self):
        from Xlib import X
        while self.running:
            if not self.connection.pending_events():
                time.sleep(0.002)
                continue
            event = self.connection.next_event()
            now = time.monotonic()
            if event.type == X.PropertyNotify and event.atom in self.name_atoms:
                self.changes.append((now, self._title()))

    def first(self, predicate, after):
        """The first moment after `after` the title satisfied the predicate, or None."""
        return next((t for t, title in self.changes if t > after and predicate(title)), None)

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.connection.close()


class LumetraApp:
    """The program under test in its own process."""

    def __init__(self, display, home, binary=None, artifacts=None, prefix=(), extra_env=None):
        """`prefix`: a command the program runs under (another user, other limits);
        `extra_env`: variables added to its environment."""
        self.display = display
        self.binary = binary or os.environ["LUMETRA_BINARY"]
        self.artifacts = artifacts
        env = dict(display.env, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"))
        # Never the desktop's own session bus, where it would show among the user's players.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update(extra_env or {})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env = env
        self.log_path = os.path.join(home, "lumetra.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([*prefix, self.binary], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = None
        # The desktop's scale: the panel's coordinates times this are the screen's.
        self.scale = getattr(display, "scale", 1)

    def wait_for_window(self, timeout=30):
        # The window is created twice at start (JUCE makes a new peer for the native
        # title bar), so only the visible one counts.
        self.window = wait_for(lambda: (self.windows_named(WINDOW_TITLE) or [None])[-1] or self.process.poll() is not None,
                               timeout, 0.1)
        if self.process.poll() is not None:
            # A second instance exits at once: another Lumetra on this machine holds the lock.
            raise AssertionError(f"the program exited ({self.process.returncode}) before its window appeared; "
                                 f"another Lumetra running? {self.output()}")
        if not self.window:
            raise AssertionError("the window never appeared")
        def painted():
            # Looked up each time: the first window can still be replaced by the one
            # with the native title bar.
            self.window = (self.windows_named(WINDOW_TITLE) or [self.window])[-1]
            return self.is_painted()
        if not wait_for(painted, 20, 0.05):
            raise AssertionError("the window was never painted")
        # JUCE learns the frame's size from the window manager after the window maps and
        # then shrinks the client so that window and frame stay 900 x 500: until then the
        # window is still settling. A test that checks the size says so if it never does.
        # At a desktop scale the frame's size in the panel's units can be fractional.
        slack = 0 if self.scale == 1 else self.scale
        wait_for(lambda: all(abs(a - b) <= slack for a, b in zip(self.outer_size(), (900 * self.scale, 500 * self.scale))),
                 10, 0.05)
        return self.window

    def find_window(self, title):
        result = self.display.run("xdotool", "search", "--name", f"^{title}$")
        ids = [line for line in result.stdout.split() if line.strip()]
        return ids[-1] if ids else None

    def windows_named(self, title):
        result = self.display.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$")
        return [line for line in result.stdout.split() if line.strip()]

    def geometry(self, window=None):
        out = self.display.run("xwininfo", "-id", window or self.window).stdout
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"]

    def try_geometry(self, window):
        """geometry(), or None when the window has gone: JUCE can replace a dialog's window
        while the window manager frames it, between a search and the query."""
        try:
            return self.geometry(window)
        except KeyError:
            return None

    def window_and_geometry(self, title, timeout=10):
        """The window with the title that exists now, and its geometry; None if none does."""
        def found():
            window = self.find_window(title)
            box = self.try_geometry(window) if window else None
            return (window, box) if box else None
        return wait_for(found, timeout, 0.1)

    def is_painted(self):
        return self.pixel(self.screenshot("first-paint.png"), *BACKGROUND_PIXEL) == BACKGROUND

    def outer_size(self):
        """The window's size with the frame the window manager draws around it."""
        _, _, width, height = self.geometry()
        left, right, top, bottom = self.frame_extents()
        return width + left + right, height + top + bottom

    def frame_extents(self, window=None):
        out = self.display.run("xprop", "-id", window or self.window, "_NET_FRAME_EXTENTS").stdout
        if "=" not in out:
            return 0, 0, 0, 0
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def click(self, x, y, window=None, button=1):
        self.display.run("xdotool", "mousemove", "--window", window or self.window, str(x), str(y), "click", str(button))

    def drag(self, x0, y, x1, window=None, steps=10, hover=0.0):
        """Drags from x0 to x1; returns the moment (monotonic clock) of the last move.
        With `hover` seconds, rests there before pressing, as a hand does: what the
        pointer's arrival sets off is over before the drag is timed."""
        w = window or self.window
        if hover:
            self.display.run("xdotool", "mousemove", "--window", w, str(x0), str(y))
            time.sleep(hover)
        self.display.run("xdotool", "mousemove", "--window", w, str(x0), str(y), "mousedown", "1")
        last_move = None
        for i in range(1, steps + 1):
            x = x0 + (x1 - x0) * i // steps
            last_move = time.monotonic()
            self.display.run("xdotool", "mousemove", "--window", w, str(x), str(y))
            time.sleep(0.02)
        self.display.run("xdotool", "mouseup", "1")
        return last_move

    def key(self, *keys, window=None):
        self.display.run("xdotool", "key", "--window", window or self.window, *keys)

    def type_text(self, text):
        self.display.run("xdotool", "type", "--delay", "20", text)

    def screenshot(self, name, window=None):
        path = os.path.join(self.artifacts or tempfile.gettempdir(), name)
        if os.path.exists(path):
            os.remove(path)  # a failed capture must not leave an old picture to read
        self.display.run("import", "-window", window or self.window, path)
        return path

    def pixel(self, shot, x, y):
        """An (r, g, b) pixel of a screenshot; None where the screenshot was not taken."""
        out = self.display.run("convert", shot, "-format", f"%[hex:p{{{x},{y}}}]", "info:").stdout.strip()
        if len(out) < 6:
            return None
        return tuple(int(out[i:i + 2], 16) for i in (0, 2, 4))

    def grey_rows(self, shot, area):
        """An area (x, y, w, h) of a screenshot as rows of grey levels (0-255)."""
        x, y, w, h = area
        data = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "gray",
                               "-depth", "8", "gray:-"], capture_output=True, check=True).stdout
        return [data[r * w:(r + 1) * w] for r in range(h)]

    def colours_in(self, shot, area):
        """How many pixels of each colour (#RRGGBB) an area (x, y, w, h) of a screenshot holds."""
        x, y, w, h = area
        out = self.display.run("convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%c",
                               "histogram:info:-").stdout
        counts = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[0].endswith(":"):
                counts[parts[2].upper()[:7]] = counts.get(parts[2].upper()[:7], 0) + int(parts[0][:-1])
        return counts

    def choose_file(self, path, timeout=20):
        """Clicks Load File and picks a file in the chooser by typing its path. Returns
        once the chooser has gone, which JUCE does only after the program's callback for
        the choice (the load, or the alert) has run.

        The two short pauses stand for "the dialog takes a click into its name box" and
        "the click has reached it", which nothing on screen shows reliably: waiting for
        the box's focused outline instead failed under the sanitizers (the outline never
        changed though this sequence works there)."""
        chooser = None
        for _ in range(3):  # the first click after mapping is sometimes lost
            self.click(300 * self.scale, 235 * self.scale)
            # A sanitizer build on a busy machine can take well over 5 s to open it.
            chooser = wait_for(lambda: self.find_window(CHOOSER_TITLE), timeout, 0.1)
            if chooser:
                break
        if not chooser:
            raise AssertionError("the file chooser did not open")
        time.sleep(0.5)
        found = self.window_and_geometry(CHOOSER_TITLE, timeout)
        if not found:
            raise AssertionError("the file chooser went before it could be used")
        chooser, (_, _, w, h) = found
        self.click(w // 2, h - 64 * self.scale, window=chooser)
        time.sleep(0.2)
        self.key("ctrl+a", window=chooser)
        self.type_text(path)
        # Return moves the dialog to the file's folder and fills in its name; a second
        # Return opens it. Only press it while the dialog is still there, or it would
        # reach the main window.
        self.key("Return", window=chooser)
        if wait_for(lambda: self.find_window(CHOOSER_TITLE), 0.7, 0.1) and not wait_for(lambda: not self.find_window(CHOOSER_TITLE), 0.5, 0.1):
            self.key("Return", window=chooser)
        if not wait_for(lambda: not self.find_window(CHOOSER_TITLE), timeout, 0.1):
            self.screenshot("chooser-left-open.png", window=chooser)
            raise AssertionError("the file chooser did not close")
        # xdotool pressed Return in a window that went on the press: its release never
        # reached the server, which would repeat the key into the main window for ever.
        self.display.run("xdotool", "keyup", "Return")

    def close_window(self, timeout=10):
        self.display.run("wmctrl", "-i", "-c", self.window)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def dismiss_alert(self):
        """Clicks OK on the load-failure alert; True once it has closed."""
        for _ in range(4):  # a click right after a window maps is sometimes lost
            # Looked up again each time: the alert's window can be replaced or moved
            # while the window manager frames it.
            alert = wait_for(lambda: (self.windows_named(ALERT_TITLE) or [None])[-1], 5, 0.1)
            if not alert:
                return not self.find_window(ALERT_TITLE)
            box = self.try_geometry(alert)
            if not box:
                continue
            _, _, w, h = box
            self.click(w // 2, h - 38, window=alert)  # OK
            if wait_for(lambda: not self.find_window(ALERT_TITLE), 4, 0.2):
                return True
        return False

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)
        self.log.close()


class SessionTest(unittest.TestCase):
    """A test of the real program, with a virtual display, a PulseAudio server and the
    program of its own; screenshots and recordings go to the test's artifacts folder."""

    PLAY = PLAY
    ORANGE, GREEN = (0xFF, 0x8C, 0x00), (0x90, 0xEE, 0x90)

    SOUND_SERVER = PulseServer

    def setUp(self):
        # Class and test: the same test run against two servers keeps both recordings.
        self.artifacts = artifacts_dir(".".join(self.id().split(".")[-2:]))
        self.work = temp_folder(self, "lumetra-test-")
        self.display = VirtualDisplay()
        self.pulse = self.SOUND_SERVER(os.path.join(self.work, "home"))
        self.app = LumetraApp(self.display, self.pulse.home, artifacts=self.artifacts, extra_env=self.app_env())

    def app_env(self):
        """Variables added to the program's environment."""
        return {}

    def tearDown(self):
        self.app.kill()
        self.pulse.close()
        self.display.close()

    def play_face(self):
        """The Play/Stop button's colour, from a fresh screenshot."""
        return self.app.pixel(self.app.screenshot("face.png"), 40, 222)

    def face_is(self, rgb):
        # JUCE shades button colours, so the face is told by its hue.
        face = self.play_face()
        return face is not None and abs(hue(face) - hue(rgb)) < 0.03


def write_wav(path, frames, rate=44100):
    """Writes a 16-bit stereo WAV from (left, right) float pairs."""
    import struct
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<hh", int(l * 32767), int(r * 32767)) for l, r in frames))


def write_float_wav(path, left, right, rate):
    """Writes a 32-bit float stereo WAV: every sample exactly as given."""
    import array
    import struct
    data = array.array("f", [v for pair in zip(left, right) for v in pair]).tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt "
                + struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32) + b"data" + struct.pack("<I", len(data)))
        f.write(data)


def read_float_wav(path):
    """Reads a recording made by parec (32-bit float stereo WAV) into (left, right) lists."""
    import array
    with open(path, "rb") as f:
        data = f.read()
    index = data.find(b"data")
    samples = array.array("f")
    samples.frombytes(data[index + 8:len(data) - (len(data) - index - 8) % 8])
    return samples[0::2], samples[1::2]


def hue(rgb):
    """The hue of an (r, g, b) pixel: JUCE shades button colours, so faces are told by hue."""
    import colorsys
    return colorsys.rgb_to_hsv(*(c / 255.0 for c in rgb))[0]


def silent_windows(samples, rate=44100, window_seconds=0.01, threshold=1e-3):
    """Start times (s, from the first sound) of the windows without sound after the
    sound has started: a steady tone has none unless playback dropped out."""
    first = next((i for i, v in enumerate(samples) if abs(v) > threshold), None)
    if first is None:
        return []
    n = int(rate * window_seconds)
    return [(start - first) / rate for start in range(first, len(samples) - n + 1, n)
            if max(abs(v) for v in samples[start:start + n]) <= threshold]


def start_load(seconds):
    """A busy desktop, bounded in time: CPU, memory, I/O sync and disk writers on
    every core. Stops by itself."""
    return subprocess.Popen(["stress-ng", "--cpu", "0", "--vm", "1", "--vm-bytes", "1G", "--io", "1",
                             "--hdd", "1", "--hdd-bytes", "256M", "--timeout", f"{int(seconds)}s", "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tempfile.gettempdir())


def temp_folder(test, prefix):
    """A folder of the test's own, removed with everything in it once the test is over."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, True)
    return path


def load_is_up(process):
    """True once a load started by start_load runs its workers (stress-ng's children)."""
    workers = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True, text=True).stdout.split()
    return len(workers) >= 4


def artifacts_dir(test_name):
    base = os.environ.get("LUMETRA_ARTIFACTS", tempfile.gettempdir())
    path = os.path.join(base, test_name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path, exist_ok=True)
    return path
