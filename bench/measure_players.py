"""Whole-program cost while playing, Lumetra next to a peer player in the same run.

Each program runs on its own virtual display and plays into a PulseAudio null sink
(real-time paced, like a sound card). CPU is the time on a core of all its threads
(/proc/PID/task/*/schedstat) over a fixed window, as a percentage of one core; memory is VmRSS.

Under load: each program plays a steady tone while stress-ng loads every core,
memory and the disk, and the silent 10-ms windows of the recorded sink are counted.

Playing is measured on Xvfb (and the first two media again on Xorg's dummy driver
at 60 Hz, as a desktop screen reports it) on each medium given (real music, broadband noise with tones,
a sparse plucked chord): both programs on the same file, one after the other, and
Lumetra's CPU split by thread (message thread, audio thread, the rest).

A screenshot of each player as measured, taken while it plays, is saved in RESULTS_DIR
(players-<program>-<medium>[-60hz].png): what was measured can be seen.

usage: measure_players.py RESULTS_DIR LUMETRA EMPTY_WINDOW_APP TONE_FILE NAME=MEDIA_FILE...
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "system"))
from lumetra_session import (PLAY, WINDOW_TITLE, LumetraApp, PulseServer, PulseServerAt48k, VirtualDisplay,  # noqa: E402
                             read_float_wav, silent_windows, start_load, wait_for)

PLAY_SECONDS = 20
IDLE_SECONDS = 15
LOAD_SECONDS = 20


def cpu_seconds(pid):
    """utime + stime of all threads, to the nanosecond (schedstat): at rest a player takes
    a few clock ticks in 15 s, too few for /proc/PID/stat's resolution."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except OSError:
            continue  # the thread ended meanwhile
    return total / 1e9


def rss_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def libraries_mapped(pid):
    """The shared libraries mapped into a process."""
    paths = set()
    for line in open(f"/proc/{pid}/maps"):
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and ".so" in os.path.basename(fields[5].strip()):
            paths.add(fields[5].strip())
    return len(paths)


def cpu_percent(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def thread_cpu_seconds(pid):
    """CPU seconds per thread class: the message thread (the process's first thread),
    the audio output thread (named "Lumetra audio"), and all others together."""
    totals = {"message": 0.0, "audio": 0.0, "other": 0.0}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            comm = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
            seconds = int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0]) / 1e9
        except OSError:
            continue  # the thread ended meanwhile
        kind = "message" if tid == str(pid) else "audio" if comm == "Lumetra audio" else "other"
        totals[kind] += seconds
    return totals


def context_switches(pid):
    """Voluntary and involuntary context switches of all of a process's threads so far.
    On this machine's virtualised scheduler each costs tens of microseconds, and they,
    more than the work done between them, set a player's floor."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            for line in open(f"/proc/{pid}/task/{tid}/status"):
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split()[1])
        except OSError:
            continue  # the thread ended meanwhile
    return total


def cpu_percent_by_thread(pid, seconds):
    """CPU % by thread class over `seconds`, and the process's context switches a second."""
    before, switches, start = thread_cpu_seconds(pid), context_switches(pid), time.monotonic()
    time.sleep(seconds)
    after, elapsed = thread_cpu_seconds(pid), time.monotonic() - start
    rate = (context_switches(pid) - switches) / elapsed
    return {kind: 100.0 * (after[kind] - before[kind]) / elapsed for kind in before}, rate


def at_rest(pid):
    """CPU % of a core and context switches a second over IDLE_SECONDS, nothing playing."""
    threads, switches = cpu_percent_by_thread(pid, IDLE_SECONDS)
    return {"cpu": sum(threads.values()), "switchesPerSecond": switches}


def silences_under_load(pulse, work):
    """Silent 10-ms windows in LOAD_SECONDS of the sink's recording while stress-ng runs."""
    load = start_load(LOAD_SECONDS + 3)
    try:
        time.sleep(1.0)
        recording = os.path.join(work, "under-load.wav")
        pulse.start_recording(recording)
        time.sleep(LOAD_SECONDS)
        pulse.stop_recording()
    finally:
        load.wait(30)
    left, _ = read_float_wav(recording)
    return len(silent_windows(left))


def lumetra_under_load(binary, tone):
    work = tempfile.mkdtemp(prefix="bench-lumetra-load-")
    display = VirtualDisplay()
    pulse = PulseServer(os.path.join(work, "home"))
    app = LumetraApp(display, pulse.home, binary=binary, artifacts=work)
    try:
        app.wait_for_window()
        app.choose_file(tone)
        time.sleep(1.0)
        app.click(*PLAY)
        time.sleep(2.0)
        silences = silences_under_load(pulse, work)
        app.close_window()
        return silences
    finally:
        app.kill()
        pulse.close()
        display.close()


def screenshot_name(results, program, media_name, refresh_60hz):
    slug = re.sub(r"[^a-z0-9]+", "-", media_name.lower()).strip("-")
    return os.path.join(results, f"players-{program}-{slug}{'-60hz' if refresh_60hz else ''}.png")


def measure_lumetra(binary, media, refresh_60hz=False, shot=None, server=PulseServer, scale=1):
    work = tempfile.mkdtemp(prefix="bench-lumetra-")
    # scale 2: a HiDPI desktop's 2560x1600 screen with XSETTINGS' scale of 2 (Xvfb).
    display = VirtualDisplay(refresh_60hz=refresh_60hz) if scale == 1 else VirtualDisplay(2560, 1600, scale=scale)
    pulse = server(os.path.join(work, "home"))
    started = time.monotonic()
    app = LumetraApp(display, pulse.home, binary=binary, artifacts=work)
    try:
        # First painted window: the panel's background is on screen.
        def painted():
            visible = app.windows_named(WINDOW_TITLE)
            if not visible:
                return False
            app.window = visible[-1]
            return app.is_painted()
        wait_for(painted, 30, 0.02)
        first_paint = time.monotonic() - started
        libraries_at_start = libraries_mapped(app.process.pid)
        pid = app.process.pid
        # At rest the pointer is off the displays, whose readout would follow it.
        time.sleep(1.0)
        display.run("xdotool", "mousemove", "0", "0")
        rest_no_file = at_rest(pid)
        app.choose_file(media)
        time.sleep(2.0)
        display.run("xdotool", "mousemove", "0", "0")
        time.sleep(1.0)
        rest_loaded = at_rest(pid)
        app.click(PLAY[0] * scale, PLAY[1] * scale)
        time.sleep(2.0)
        threads, switches = cpu_percent_by_thread(pid, PLAY_SECONDS)
        rss = rss_mb(pid)
        libraries = libraries_mapped(pid)
        if shot:
            display.run("import", "-window", "root", shot)
        app.close_window()
        return {"cpuPlaying": sum(threads.values()), "cpuByThread": threads, "switchesPerSecond": switches,
                "cpuStoppedLoaded": rest_loaded["cpu"], "restNoFile": rest_no_file, "restLoaded": rest_loaded,
                "rssMB": rss,
                "firstPaintSeconds": first_paint, "librariesAtStart": libraries_at_start, "librariesPlaying": libraries}
    finally:
        app.kill()
        pulse.close()
        display.close()


def prepare_audacious(home, env):
    """A first headless start writes the plugin registry; then the spectrum analyzer
    is enabled and docked in the main window."""
    config = os.path.join(home, ".config", "audacious")
    os.makedirs(config, exist_ok=True)
    first = subprocess.Popen(["dbus-run-session", "--", "audacious", "-H"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    registry = os.path.join(config, "plugin-registry")
    time.sleep(4.0)
    # Audacious writes its registry when it quits.
    subprocess.run(["pkill", "-TERM", "-P", str(first.pid)])
    wait_for(lambda: os.path.exists(registry), 20, 0.2)
    try:
        first.wait(10)
    except subprocess.TimeoutExpired:
        first.kill()
    # Debian's Audacious starts its GTK interface, which docks the enabled GTK spectrum
    # where the layout below says. An entry's "enabled" line is its last, nine lines
    # below its path: looking only a few lines on left the analyzer disabled.
    lines = open(registry).read().splitlines()
    entry = None
    for i, line in enumerate(lines):
        if line.endswith(".so"):
            entry = line
        elif line.startswith("enabled") and entry is not None and entry.endswith("/cairo-spectrum.so"):
            lines[i] = "enabled 1"
    open(registry, "w").write("\n".join(lines) + "\n")
    with open(os.path.join(config, "config"), "a") as f:
        f.write("\n[gtkui-layout]\nitem0_name=Spectrum Analyzer\nitem0_pos=3,0,0,762,180\nitem_count=1\n")


def run_audacious(media, measure, refresh_60hz=False, server=PulseServer, how="-p"):
    """Audacious with its docked spectrum playing media on a display and server of its own;
    measure(pid, pulse, work, display) is called once it plays. `how` "-e" enqueues the
    file without playing it; a media of None starts it with nothing."""
    work = tempfile.mkdtemp(prefix="bench-audacious-")
    display = VirtualDisplay(refresh_60hz=refresh_60hz)
    pulse = server(os.path.join(work, "home"))
    env = dict(display.env, HOME=pulse.home, XDG_RUNTIME_DIR=pulse.runtime)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    prepare_audacious(pulse.home, env)
    session = subprocess.Popen(["dbus-run-session", "--", "audacious"] + ([how, media] if media else []), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def audacious_pid():
            out = subprocess.run(["pgrep", "-P", str(session.pid)], capture_output=True, text=True).stdout.split()
            for pid in out:
                if "audacious" in open(f"/proc/{pid}/comm").read():
                    return int(pid)
            return None
        pid = wait_for(audacious_pid, 30, 0.2)
        time.sleep(4.0)
        return measure(pid, pulse, work, display)
    finally:
        subprocess.run(["pkill", "-P", str(session.pid)])
        session.kill()
        pulse.close()
        display.close()


def measure_audacious(media, refresh_60hz=False, shot=None, server=PulseServer):
    def measure(pid, pulse, work, display):
        threads, switches = cpu_percent_by_thread(pid, PLAY_SECONDS)
        if shot:
            display.run("import", "-window", "root", shot)
        return {"cpuPlaying": sum(threads.values()), "cpuByThread": threads, "switchesPerSecond": switches,
                "rssMB": rss_mb(pid)}
    return run_audacious(media, measure, refresh_60hz, server)


def audacious_at_rest(media, shot=None):
    """Audacious with nothing loaded, then with the file enqueued and stopped, on the 60 Hz
    screen without the listener."""
    def measure(pid, pulse, work, display):
        display.run("xdotool", "mousemove", "0", "0")
        time.sleep(1.0)
        if shot:
            display.run("import", "-window", "root", shot)
        return at_rest(pid)
    return {"restNoFile": run_audacious(None, measure, True, PulseServerWithoutListener),
            "restLoaded": run_audacious(media, measure, True, PulseServerWithoutListener, how="-e")}


def measure_empty_window(binary):
    display = VirtualDisplay()
    process = subprocess.Popen([binary], env=display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(3.0)
        # What JUCE costs with nothing to do: its window keeps a repaint timer running.
        idle = cpu_percent(process.pid, IDLE_SECONDS)
        return {"rssMB": rss_mb(process.pid), "cpuIdle": idle}
    finally:
        process.kill()
        display.close()


class PulseServerWithoutListener(PulseServer):
    LATENCY_KEEPER_MS = None


def main():
    shots, lumetra, empty_app, tone = sys.argv[1:5]
    media = [arg.split("=", 1) for arg in sys.argv[5:]]
    results = {"media": {}}

    def pair(name, path, refresh_60hz=False, server=PulseServer):
        return {"lumetra": measure_lumetra(lumetra, path, refresh_60hz,
                                           screenshot_name(shots, "lumetra", name, refresh_60hz), server),
                "audacious": measure_audacious(path, refresh_60hz,
                                               screenshot_name(shots, "audacious", name, refresh_60hz), server)}

    for name, path in media:
        results["media"][name] = pair(name, path)
    # Xvfb reports no refresh rate, so JUCE's window ticks at 100 Hz there; a desktop
    # screen's 60 Hz, from Xorg's dummy driver, is measured too (the first two media).
    results["media60Hz"] = {}
    for name, path in media[:2]:
        results["media60Hz"][name] = pair(name, path, refresh_60hz=True)
    # The tests' server keeps a 10-ms listener on the sink's monitor, so that the null
    # sink runs in real time as a sound card does; a player that writes when the server
    # asks then wakes a hundred times a second. A desktop with only the player running
    # has no such listener: the same two media again without it.
    results["media60HzNoListener"] = {}
    for name, path in media[:2]:
        results["media60HzNoListener"][name] = pair(name + " no listener", path, refresh_60hz=True,
                                                    server=PulseServerWithoutListener)
    # At rest as a desktop has it: Lumetra's figures come from its runs above (before the
    # load, and loaded and stopped); Audacious started with nothing, and with the file
    # enqueued and not played.
    name, path = media[0]
    results["atRest60HzNoListener"] = {
        "lumetra": {key: results["media60HzNoListener"][name]["lumetra"][key] for key in ("restNoFile", "restLoaded")},
        "audacious": audacious_at_rest(path, screenshot_name(shots, "audacious", "at rest", True)),
    }
    # The media are 44.1 kHz: on a 48 kHz sink Lumetra converts them itself, Audacious
    # leaves it to the server. The first medium again, on such a server.
    name, path = media[0]
    results["media48kServer"] = {name: pair(name + " at 48 kHz", path, server=PulseServerAt48k)}
    # Lumetra alone on the second medium at a desktop scale of 2, next to its 1x figure
    # in "media" (both on Xvfb).
    name, path = media[1]
    results["scale2"] = {name: measure_lumetra(lumetra, path, shot=screenshot_name(shots, "lumetra", name + " 2x", False),
                                               scale=2)}
    results["emptyJuceWindow"] = measure_empty_window(empty_app)
    results["underLoad"] = {
        "seconds": LOAD_SECONDS,
        "lumetra": lumetra_under_load(lumetra, tone),
        "audacious": run_audacious(tone, lambda pid, pulse, work, display: silences_under_load(pulse, work)),
    }
    print(json.dumps(results))


if __name__ == "__main__":
    main()
