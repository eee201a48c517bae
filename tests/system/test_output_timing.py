"""What is heard and what is shown, timed against the clicks and keys that change it:
the sink's monitor recorded with the time each chunk arrives, one pixel of the left
peak meter watched on screen. On a private PulseAudio server and on a private
PipeWire stack, as desktops run them. The delays from Play and Stop to the
sound are printed.

The file is a ramp that rises by the same step at every sample, so the recording
tells which sample of the file each recorded sample is: a sample lost, repeated or
out of place shows as a step of another size."""

import os
import time
import unittest

from lumetra_session import OVERVIEW, PLAY, PipeWireServer, PixelWatcher, PulseServer, SessionTest, TimedRecording, write_float_wav
from test_slider_lag import LOW_PASS_BOX, type_value

SECONDS = 12
LOW, HIGH = 0.1, 0.9
METER_PIXEL = (814, 205)  # left peak meter: lit above -47.2 dB (200 of its 390 px)
METER_THRESHOLD = 10 ** (-47.2 / 20)
PEAK_FALL_SECONDS = 0.1
# Play, Stop and seeks replace what the server holds at once: Play was heard after 7 to
# 48 ms, a Stop silent after 10 to 37 ms, a seek heard after 20 to 54 ms (both servers).
PLAY_LIMIT = 0.150
STOP_LIMIT = 0.060
SEEK_LIMIT = 0.060
# How far the meter may be from the sound. Each 40 ms tick shows what is heard half a tick
# and a repaint on, and the ticks restart as the first new sound comes due: the meter lit
# -10 to +26 ms from the sound and went dark -22 to +18 ms from the silence (after its
# fall), in 18 runs. The limit leaves room for a late repaint of a Debug build on a busy
# machine. It was 300 ms ahead while the displays were fed as blocks were rendered, and
# up to 56 ms late while the ticks kept their phase and the repaint was not allowed for.
DISPLAY_LIMIT = 0.060
# Stopped, a drag's cursor is drawn at the next tick as soon as the output has replaced
# its queue: 20 to 40 ms.
STOPPED_CURSOR_LIMIT = 0.100
KEY_STEP_SECONDS = 5.0
# Where the sound starts after Play or a seek, against the sample asked for.
START_TOLERANCE = 2.0
# How long the chain's 20 kHz low-pass rings after a jump of the signal.
SETTLE = 256
# The arrow keys move from the position the cursor shows, which follows the sound as
# the meters do (what is heard half a tick on): they landed 5 to 22 ms from the heard
# position plus 5 s. Moving from the read position instead, as before, lands 400 ms off.
CURSOR_TOLERANCE = 0.100
RUNS = 3
VOLUME_SLIDER_AT_HALF = (230, 300)  # a click on the track moves the value there
WIDTH_SLIDER_AT_HALF = (230, 400)


class Ramp:
    def __init__(self, rate):
        self.rate = rate
        self.length = SECONDS * rate
        self.step = (HIGH - LOW) / self.length

    def write(self, path):
        # The right channel falls as the left rises: the Stereo Width slider then
        # changes the left channel too (both channels equal would have no side signal).
        rising = [LOW + i * self.step for i in range(self.length)]
        write_float_wav(path, rising, rising[::-1], self.rate)

    def position(self, value):
        """The file's sample that a recorded value comes from."""
        return (value - LOW) / self.step


def sound_stretches(samples, rate):
    """(first, end) frames of each stretch of sound longer than half a second."""
    stretches, i, n = [], 0, len(samples)
    while i < n:
        if samples[i] > LOW / 2:
            j = i
            while j < n and samples[j] > LOW / 2:
                j += 1
            if j - i > rate // 2:
                stretches.append((i, j))
            i = j
        else:
            i += 1
    return stretches


def jumps(samples, ramp, start, end, block=64):
    """Frames where the file's position stops following the recording's: a seek, or a
    sample lost, repeated or out of place. Each recorded sample tells its position to
    within half a step (rounding in the chain), so the offset between the two is taken
    as the median of each 64 samples and compared two blocks apart."""
    import statistics
    medians = [statistics.median(ramp.position(samples[i]) - i for i in range(b, b + block))
               for b in range(start, end - block, block)]
    found = []
    for k in range(1, len(medians) - 1):
        if abs(medians[k + 1] - medians[k - 1]) > 0.6 and not (found and found[-1] >= start + (k - 1) * block):
            found.append(start + k * block)
    return found


def slope_changes(samples, ramp, start, end, block=256):
    """Frames where the recording's slope changes (a gain or width change scales it),
    from the slope over each 256 samples, compared two blocks apart."""
    slopes = [(samples[b + block - 1] - samples[b]) / ((block - 1) * ramp.step) for b in range(start, end - block, block)]
    found = []
    for k in range(1, len(slopes) - 1):
        if abs(slopes[k + 1] - slopes[k - 1]) > 0.02 and not (found and found[-1] >= start + (k - 2) * block):
            found.append(start + k * block)
    return found


def unbroken_runs(samples, ramp, rate):
    """(first frame, end frame, file position of the first frame) of each run of the ramp
    that follows the file sample by sample; silence or a jump ends a run. A run starts
    where the sound leaves the line of the run before it (or where sound begins); its
    position is read SETTLE frames on, once the low-pass has stopped ringing at the
    jump, and counted back: a sample lost or repeated at a restart moves it."""
    import statistics
    runs = []
    for first, end in sound_stretches(samples, rate):
        starts = [first]
        for cut in jumps(samples, ramp, first + 64, end - 320):
            if cut - starts[-1] <= 2 * SETTLE:
                continue  # the same jump, seen again through the ringing
            before = statistics.median(ramp.position(samples[i]) - i for i in range(cut - 448, cut - 192))
            frame = cut - 192
            while abs(ramp.position(samples[frame]) - frame - before) < 1.0:
                frame += 1
            starts.append(frame)
        for a, b in zip(starts, starts[1:] + [end]):
            runs.append((a, b, ramp.position(samples[a + SETTLE]) - SETTLE))
    return runs


class OutputTiming:
    """The test, for one sound server (mixed into a SessionTest)."""

    SEEK_LIMIT = SEEK_LIMIT
    STOP_LIMIT = STOP_LIMIT

    def skip_if_the_server_dropped_cycles(self):
        """A run during which the server itself missed cycles of its graph lost sound of
        every stream, the recorder's too: it shows nothing of the player."""
        missed = self.pulse.missed_cycles()
        if missed:
            self.skipTest(f"the sound server's own log: its nodes missed {missed} cycles of the graph")

    def stop_and_take_the_recording(self, recording):
        """Stop clicked and the silence after it recorded: the recording's left channel
        (kept in the artifacts), unless the server missed cycles meanwhile."""
        try:
            self.app.click(*PLAY)
            time.sleep(0.8)
        finally:
            recording.stop()
        self.skip_if_the_server_dropped_cycles()
        samples = recording.left()
        with open(os.path.join(self.artifacts, "recording.f32"), "wb") as f:
            f.write(samples.tobytes())
        return samples

    def load_ramp(self):
        ramp = Ramp(self.pulse.RATE)
        song = os.path.join(self.work, "ramp.wav")
        ramp.write(song)
        self.app.wait_for_window()
        self.app.choose_file(song)
        time.sleep(1.0)
        return ramp

    def load_ramp_and_record(self):
        """The ramp loaded in the program and the recording under way."""
        ramp = self.load_ramp()
        return ramp, TimedRecording(self.pulse, ramp.rate)

    def test_stopped_the_cursor_goes_where_the_overview_is_dragged_at_once(self):
        """Nothing is heard while stopped, so the silence queued in the server must not
        hold the cursor at its old place (it did, for the queue's 400 ms)."""
        self.load_ramp()
        overview_x, overview_y, overview_width, overview_height = OVERVIEW
        to = overview_x + overview_width * 3 // 4
        # Above the ramp's waveform, where only the cursor draws.
        watcher = PixelWatcher(self.display, self.app.window, to, overview_y + 2)
        try:
            time.sleep(0.5)
            moved = self.app.drag(to - 20, overview_y + overview_height // 2, to, steps=1, hover=0.3)
            time.sleep(1.0)
        finally:
            watcher.stop()
        shown = watcher.first_change(True, moved)
        self.assertIsNotNone(shown, "the cursor never came where the drag ended")
        print(f"\n{self.SOUND_SERVER.__name__}: the cursor shown {1000 * (shown - moved):.0f} ms after the drag")
        self.assertLess(shown - moved, STOPPED_CURSOR_LIMIT)
        self.assertIsNone(watcher.first_change(False, shown), "the cursor went back")

    def test_the_meter_shows_what_is_heard_and_nothing_is_lost(self):
        app = self.app
        ramp, recording = self.load_ramp_and_record()
        rate = ramp.rate
        meter = PixelWatcher(self.display, app.window, *METER_PIXEL)
        runs = []
        try:
            for _ in range(RUNS):
                time.sleep(0.6)
                run = {"play": time.monotonic()}
                app.click(*PLAY)
                time.sleep(2.5)
                run["stop"] = time.monotonic()
                app.click(*PLAY)
                runs.append(run)
                time.sleep(0.8)
        finally:
            meter.stop()
            recording.stop()
        self.skip_if_the_server_dropped_cycles()

        samples = recording.left()
        with open(os.path.join(self.artifacts, "recording.f32"), "wb") as f:
            f.write(samples.tobytes())
        stretches = sound_stretches(samples, rate)
        self.assertEqual(len(stretches), RUNS, "one stretch of sound for each Play")

        report = []
        for run, (first, end) in zip(runs, stretches):
            heard, silent = recording.time_of(first), recording.time_of(end)
            # The transport fades its last block out over 256 samples at a Stop.
            breaks = jumps(samples, ramp, first + 64, end - 320)
            lit, dark = meter.first_change(True, run["play"]), meter.first_change(False, run["stop"])
            # The peak meter falls linearly over 0.1 s from the last level to nothing.
            fall = PEAK_FALL_SECONDS * (1 - METER_THRESHOLD / samples[end - 1])
            report.append(
                f"heard after: play {1000 * (heard - run['play']):.0f} ms, "
                f"stop {1000 * (silent - run['stop']):.0f} ms; meter lit {1000 * (lit - heard):+.0f} ms from the "
                f"sound, dark {1000 * (dark - silent - fall):+.0f} ms from the silence (after its fall); "
                f"first sample heard: {ramp.position(samples[first + 64]) - 64:.1f}")

            self.assertLess(abs(ramp.position(samples[first + 64]) - 64), START_TOLERANCE, report[-1])
            self.assertLess(heard - run["play"], PLAY_LIMIT, report[-1])
            self.assertLess(silent - run["stop"], self.STOP_LIMIT, report[-1])
            self.assertEqual(breaks, [], f"the ramp runs unbroken from Play to Stop: {report[-1]}")
            self.assertLess(abs(lit - heard), DISPLAY_LIMIT, report[-1])
            self.assertLess(abs(dark - silent - fall), DISPLAY_LIMIT, report[-1])

        print(f"\n{self.SOUND_SERVER.__name__}:\n" + "\n".join(report))

    def test_play_and_seeks_go_on_from_the_sample_asked_for(self):
        app = self.app
        ramp, recording = self.load_ramp_and_record()
        rate = ramp.rate
        overview_x, overview_y, overview_width, overview_height = OVERVIEW
        drag_to = overview_x + overview_width // 4  # three seconds into the twelve
        actions = []
        try:
            for name, then in (("space", 2.0), ("Right", 1.5), ("Left", 1.5), ("drag", 1.5)):
                if name == "drag":
                    # Timed from the move that lands where the drag ends, after the press.
                    actions.append((name, app.drag(drag_to - 20, overview_y + overview_height // 2, drag_to, steps=1, hover=0.3)))
                else:
                    actions.append((name, time.monotonic()))
                    app.key(name)
                time.sleep(then)
        except BaseException:
            recording.stop()
            raise
        samples = self.stop_and_take_the_recording(recording)

        runs = unbroken_runs(samples, ramp, rate)
        described = ", ".join(f"{ramp.position(samples[f]) / rate:.3f} s at {recording.time_of(f):.3f}"
                              for f, _, _ in runs)
        self.assertEqual(len(runs), len(actions), f"one unbroken run of the file per action: {described}")

        report = []
        for (name, moment), (first, _, position) in zip(actions, runs):
            lag = recording.time_of(first) - moment
            if name == "space":
                asked = 0
            elif name == "drag":
                asked = int((drag_to - overview_x) / overview_width * SECONDS * rate)
            else:
                heard = ramp.position(samples[recording.frame_at(moment)])
                asked = heard + (KEY_STEP_SECONDS if name == "Right" else -KEY_STEP_SECONDS) * rate
            report.append(f"{name}: heard after {1000 * lag:.0f} ms, from {position / rate:.4f} s "
                          f"(asked {asked / rate:.4f} s)")
            self.assertLess(lag, PLAY_LIMIT if name == "space" else self.SEEK_LIMIT, report[-1])
            tolerance = START_TOLERANCE if name in ("space", "drag") else CURSOR_TOLERANCE * rate
            self.assertLess(abs(position - asked), tolerance, report[-1])

        print(f"\n{self.SOUND_SERVER.__name__}:\n" + "\n".join(report))

    def test_a_slider_change_is_heard_once(self):
        """Each change is heard as one change of the level, and in time (test_slider_lag
        times it closely). Printed."""
        app = self.app
        ramp, recording = self.load_ramp_and_record()
        rate = ramp.rate
        try:
            app.click(*PLAY)
            time.sleep(1.5)
            moved = {"Volume": time.monotonic()}
            app.click(*VOLUME_SLIDER_AT_HALF)
            time.sleep(1.2)
            moved["Stereo Width"] = time.monotonic()
            app.click(*WIDTH_SLIDER_AT_HALF)
            time.sleep(1.2)
        except BaseException:
            recording.stop()
            raise
        samples = self.stop_and_take_the_recording(recording)

        stretches = sound_stretches(samples, rate)
        self.assertEqual(len(stretches), 1)
        first, end = stretches[0]
        changes = slope_changes(samples, ramp, first + 64, end - 320)
        self.assertEqual(len(changes), 2, "each slider change is heard as one change of the level")
        heard = {name: recording.time_of(frame) - moved[name] for name, frame in zip(moved, changes)}
        print(f"\n{self.SOUND_SERVER.__name__}: a slider change heard after "
              + ", ".join(f"{name} {1000 * lag:.0f} ms" for name, lag in heard.items()))
        for name, lag in heard.items():
            self.assertLess(lag, 1.0, f"{name}: the change was not heard in time")

    def test_sound_rendered_again_for_a_change_goes_on_sample_for_sample(self):
        """A slider's change has what the server holds rendered again and written over
        itself. The Low Pass moved between 20000 and 16000 Hz leaves the ramp as it was
        (it delays it by a third of a sample more), so the recording must run unbroken
        through every rewrite: a sample lost or repeated where the new sound meets the
        old shows as a jump."""
        app = self.app
        ramp, recording = self.load_ramp_and_record()
        rate = ramp.rate
        changes = []
        try:
            app.click(*PLAY)
            time.sleep(1.0)
            for value in ("16000", "20000") * 3:
                type_value(app, LOW_PASS_BOX, value)
                changes.append(time.monotonic())
                app.key("Return")
                time.sleep(0.4)
        except BaseException:
            recording.stop()
            raise
        samples = self.stop_and_take_the_recording(recording)

        stretches = sound_stretches(samples, rate)
        self.assertEqual(len(stretches), 1, "one stretch of sound")
        first, end = stretches[0]
        self.assertLess(recording.time_of(first), changes[0], "the sound started before the changes")
        self.assertGreater(recording.time_of(end), changes[-1] + 0.2, "the sound went on after the changes")
        breaks = jumps(samples, ramp, first + 64, end - 320)
        self.assertEqual(breaks, [], "the ramp runs unbroken through the rewrites: jumps at "
                         + ", ".join(f"{recording.time_of(b) - changes[0]:+.3f} s" for b in breaks))


class PulseAudioOutputTiming(OutputTiming, SessionTest):
    SOUND_SERVER = PulseServer


class PipeWireOutputTiming(OutputTiming, SessionTest):
    SOUND_SERVER = PipeWireServer
    # The graph takes the new sound (or a Stop's silence) at its next cycle, up to a
    # quantum (2,048 frames, 42.7 ms) after it was written, which PulseAudio's sink does
    # not add: the program's 60 ms and that quantum. Seeks measured 37 to 76 ms here in
    # Debug and sanitizer builds and once 95 ms in CI (where 80 ms, half a quantum's room,
    # failed); Stops 24 to 29 ms in CI and once 80 ms here.
    SEEK_LIMIT = SEEK_LIMIT + 2048 / 48000
    STOP_LIMIT = STOP_LIMIT + 2048 / 48000


if __name__ == "__main__":
    unittest.main()
