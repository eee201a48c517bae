"""What the displays show while nothing plays: what silence gives. The four level
meters empty, the spectrum empty, and so they stay: at start with no file, and
after a tone has played and been stopped. On a server with nothing else on it, as a
desktop has it: no recording stream keeps its sink at a low latency."""

import math
import os
import time

from lumetra_session import PLAY, SPECTRUM, PipeWireServer, SessionTest, wait_for, write_wav

# The bottom row of each meter (RMS left, peak left, peak right, RMS right): lit by
# any level above -100 dB.
METER_FEET = [(789, 404), (814, 404), (839, 404), (864, 404)]
# The spectrum's bottom row, where every bar above -100 dB starts.
SPECTRUM_FOOT = (SPECTRUM[0] + 1, SPECTRUM[1] + SPECTRUM[3] - 1, SPECTRUM[2] - 2, 1)
BLACK = (0, 0, 0)


class DisplaysAtRest:
    def setUp(self):
        super().setUp()
        # No recording stream on the sink: it runs at the latency the player alone sets.
        if self.pulse.keeper:
            self.pulse.keeper.kill()
            self.pulse.keeper.wait(5)

    def lit(self, name):
        """Which meters show a bar, and whether the spectrum shows one, in a fresh screenshot."""
        shot = self.app.screenshot(name)
        meters = [self.app.pixel(shot, x, y) != BLACK for x, y in METER_FEET]
        spectrum = set(self.app.colours_in(shot, SPECTRUM_FOOT)) - {"#000000"} != set()
        return meters, spectrum

    def assert_at_rest(self, name, within):
        rest = ([False] * 4, False)
        self.assertTrue(wait_for(lambda: self.lit(name) == rest, within, 0.2),
                        f"{name}: meters lit {self.lit(name)[0]}, spectrum lit {self.lit(name)[1]}")
        # And they stay so: nothing comes back while nothing plays.
        time.sleep(1.5)
        self.assertEqual(self.lit(name), rest, f"{name}: a display lit up again at rest")

    def test_the_meters_and_spectrum_rest_empty_before_and_after_playing(self):
        tone = os.path.join(self.work, "tone.wav")
        write_wav(tone, [(0.5 * math.sin(2 * math.pi * 1000 * i / 44100),) * 2 for i in range(44100 * 20)])
        self.app.wait_for_window()
        # The first pause of the idle stream waits for what the server took to be heard
        # (a sink with nothing else on it may take seconds of it at once).
        self.assert_at_rest("idle-at-start.png", 8)

        self.app.choose_file(tone)
        self.app.click(*PLAY)
        self.assertTrue(wait_for(lambda: self.lit("playing.png") == ([True] * 4, True), 10, 0.2),
                        f"the tone does not show: {self.lit('playing.png')}")

        self.app.click(*PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 10, 0.3), "Stop did not answer")
        self.assert_at_rest("after-stop.png", 5)
        self.assertEqual(self.app.close_window(10), 0, self.app.output())


class PulseAudioDisplaysAtRest(DisplaysAtRest, SessionTest):
    pass


class PipeWireDisplaysAtRest(DisplaysAtRest, SessionTest):
    SOUND_SERVER = PipeWireServer
