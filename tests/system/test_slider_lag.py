"""How soon a slider's change is heard and shown: a tone plays through the window and each
slider gets a new value typed into its text box; the sink's monitor is recorded with the
time each chunk arrives and one pixel of the left peak meter is watched on screen. On a
private PulseAudio server and on a private PipeWire stack. The lags are printed.

The tone is in opposite phase in the two channels, so each change takes the left channel
well down: Volume 100 to 10 by 20 dB, Low Pass 20000 to 100 by some 40 dB at 1 kHz, and
Stereo Width 1 to 0 to silence (nothing but side signal)."""

import math
import os
import time
import unittest

from lumetra_session import PipeWireServer, PixelWatcher, SessionTest, TimedRecording, wait_for, write_float_wav

SECONDS = 90
AMPLITUDE = 0.5
# The text boxes, left of each slider's track.
VOLUME_BOX, LOW_PASS_BOX, WIDTH_BOX = (70, 300), (70, 350), (70, 400)
# Name, text box, the new value, the value to go back to, whether the meter's fall is
# timed: the low-pass's switch from 20 kHz to 100 Hz rings, so the meter rightly first
# rises with that transient and falls at its own rate after (100 to 300 ms).
CASES = [("Volume", VOLUME_BOX, "10", "100", True),
         ("Low Pass", LOW_PASS_BOX, "100", "20000", False),
         ("Stereo Width", WIDTH_BOX, "0", "1", True)]
RUNS = 3
# Heard when a 2-ms window of the recording is this far below the level before it.
DOWN_DB = 10.0
WINDOW_SECONDS = 0.002
# The left peak meter at -6.8 dB: lit by the tone's -6.0 dB, dark soon after any of the
# changes (its 0.1-s fall from 0.5 passes 0.46 after 9 ms).
METER_PIXEL = (814, 52)
# A change was heard 9 to 26 ms after its Return key on PulseAudio, and 15 to 60 ms on
# PipeWire, whose graph takes a quantum (up to 42 ms here) at a time (measured in Debug
# builds). The limits leave room for a loaded machine.
HEARD_LIMIT = {"PulseServer": 0.050, "PipeWireServer": 0.100}
# The meter went dark 5 to 30 ms after the change was heard.
SHOWN_LIMIT = 0.060


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / max(1, len(samples)))


def heard_moment(recording, pressed):
    """When the recording's left channel first fell DOWN_DB below its level before
    `pressed`; None if it never did. Raises if nothing played before."""
    rate = recording.rate
    left = recording.left()
    at = recording.frame_at(pressed)
    before = rms(left[at - rate // 10:at - rate // 50])
    if before < 0.2:
        raise AssertionError("the tone was not playing before the change")
    n = int(rate * WINDOW_SECONDS)
    limit = before * 10 ** (-DOWN_DB / 20)
    for start in range(at, len(left) - n, n // 2):
        if rms(left[start:start + n]) < limit:
            return recording.time_of(start)
    return None


def type_value(app, box, value):
    """Opens a slider's text box and types a value, leaving the Return key to the caller."""
    app.click(*box)
    time.sleep(0.3)
    app.type_text(value)
    time.sleep(0.3)


class SliderLagTest(SessionTest):
    def write_tone(self, path, rate):
        tone = [AMPLITUDE * math.sin(2 * math.pi * 1000 * i / rate) for i in range(SECONDS * rate)]
        write_float_wav(path, tone, [-v for v in tone], rate)

    def test_each_slider_is_heard_and_shown_at_once(self):
        server = type(self.pulse).__name__
        rate = self.pulse.RATE
        app = self.app
        app.wait_for_window()
        tone = os.path.join(self.work, "tone.wav")
        self.write_tone(tone, rate)
        app.choose_file(tone)
        recording = TimedRecording(self.pulse, rate)
        self.addCleanup(recording.stop)
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 10, 0.3))
        time.sleep(2.0)

        meter = PixelWatcher(self.display, app.window, *METER_PIXEL)
        heard, shown = {}, {}
        try:
            for run in range(RUNS):
                for name, box, value, back, _ in CASES:
                    type_value(app, box, value)
                    pressed = time.monotonic()
                    app.key("Return")
                    time.sleep(1.0)
                    moment = heard_moment(recording, pressed)
                    self.assertIsNotNone(moment, f"{name}: the change was never heard")
                    dark = meter.first_change(False, pressed)
                    heard.setdefault(name, []).append(moment - pressed)
                    self.assertIsNotNone(dark, f"{name}: the meter did not follow")
                    shown.setdefault(name, []).append(dark - moment)
                    type_value(app, box, back)
                    app.key("Return")
                    time.sleep(1.0)
        finally:
            meter.stop()

        def ms(values):
            return ", ".join(f"{v * 1000:.0f}" for v in values)
        print(f"\n{server}: heard after (ms) " + "; ".join(f"{k} {ms(v)}" for k, v in heard.items()))
        print(f"{server}: meter dark after the sound (ms) " + "; ".join(f"{k} {ms(v)}" for k, v in shown.items()))
        for name, _, _, _, timed in CASES:
            self.assertLess(max(heard[name]), HEARD_LIMIT[server], f"{name}: heard too late")
            if timed:
                self.assertLess(max(shown[name]), SHOWN_LIMIT, f"{name}: shown too late")
        self.assertEqual(app.close_window(10), 0, app.output())


class PipeWireSliderLagTest(SliderLagTest):
    SOUND_SERVER = PipeWireServer


if __name__ == "__main__":
    unittest.main()
