"""How far Lumetra's meter is from the sound over minutes of continuous play.

A file of one-second bursts of a 1 kHz tone, each followed by a second of silence,
plays for three minutes into a private PulseAudio server and then a private PipeWire
stack; the sink's monitor is recorded with the time each chunk arrives, and one pixel
of the left peak meter is watched on screen. For each burst: when the meter lit
against when the burst was heard, and when it went dark against when the burst ended
(less the meter's 0.1-s fall). Every burst's figures are kept, with the server's own
missed graph cycles, so that an outlier can be looked at.

usage: measure_drift.py LUMETRA RESULTS_FOLDER [SECONDS]  (prints JSON: ms per burst)
"""

import json
import math
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "system"))
from lumetra_session import (PLAY, LumetraApp, PipeWireServer, PixelWatcher, PulseServer, TimedRecording,  # noqa: E402
                             VirtualDisplay, write_float_wav)
from test_output_timing import METER_PIXEL, METER_THRESHOLD, PEAK_FALL_SECONDS  # noqa: E402

LEVEL = 0.5


def write_bursts(path, seconds, rate):
    tone = [LEVEL * math.sin(2 * math.pi * 1000 * i / rate) for i in range(rate)]
    samples = []
    for _ in range(int(seconds) // 2):
        samples += tone + [0.0] * rate
    write_float_wav(path, samples, samples, rate)


def bursts(samples, rate, window=0.005):
    """(first, end) frames of each burst, from 5-ms windows with sound in them."""
    n = int(rate * window)
    loud = [max(abs(v) for v in samples[i:i + n]) > 1e-3 for i in range(0, len(samples) - n, n)]
    found, start = [], None
    for k, on in enumerate(loud + [False]):
        if on and start is None:
            start = k
        elif not on and start is not None:
            if k - start > 0.5 / window:
                first = next(i for i in range(start * n, k * n) if abs(samples[i]) > 1e-3)
                end = max(i for i in range(start * n, min(len(samples), k * n)) if abs(samples[i]) > 1e-3) + 1
                found.append((first, end))
            start = None
    return found


def measure(binary, server_class, seconds, results):
    work = tempfile.mkdtemp(prefix="lumetra-drift-")
    display = VirtualDisplay()
    server = server_class(os.path.join(work, "home"))
    app = LumetraApp(display, server.home, binary=binary, artifacts=work)
    try:
        song = os.path.join(work, "bursts.wav")
        write_bursts(song, seconds + 4, server.RATE)
        app.wait_for_window()
        app.choose_file(song)
        time.sleep(1.0)
        recording = TimedRecording(server, server.RATE)
        meter = PixelWatcher(display, app.window, *METER_PIXEL)
        try:
            play = time.monotonic()
            app.click(*PLAY)
            time.sleep(seconds)
            display.run("import", "-window", app.window, os.path.join(results, f"drift-{server_class.__name__}.png"))
            app.click(*PLAY)
            time.sleep(1.0)
        finally:
            meter.stop()
            recording.stop()
        samples = recording.left()
        figures = []
        for first, end in bursts(samples, server.RATE):
            heard, silent = recording.time_of(first), recording.time_of(end)
            lit = next((t for t, v in meter.changes if v and t > heard - 0.5), None)
            dark = next((t for t, v in meter.changes if not v and t > silent - 0.5), None)
            fall = PEAK_FALL_SECONDS * (1 - METER_THRESHOLD / LEVEL)
            figures.append({"at": round(heard - play, 3),
                            "lit": None if lit is None else round(1000 * (lit - heard)),
                            "dark": None if dark is None else round(1000 * (dark - silent - fall))})
        return {"bursts": figures, "missed_cycles": server.missed_cycles()}
    finally:
        app.kill()
        server.close()
        display.close()
        shutil.rmtree(work, True)


def main():
    binary, results = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 180.0
    os.makedirs(results, exist_ok=True)
    figures = {server.__name__: measure(binary, server, seconds, results) for server in (PulseServer, PipeWireServer)}
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
