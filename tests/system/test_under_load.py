"""Playback on a busy machine and through a sound server that goes away: the real
binary plays a steady tone into a paced PulseAudio null sink, recorded from its
monitor, while stress-ng loads every core, memory and the disk.

Not on PipeWire: under this load its graph itself now and then drops a quantum of every
stream (paplay's too, in 1 of 3 runs), and not always with a line in pipewire-pulse's
log that would tell it from the player's (a 40 ms gap with none, in an ASan run)."""

import os
import subprocess
import time
import unittest

from lumetra_session import SessionTest, load_is_up, read_float_wav, silent_windows, start_load, wait_for

RUNS = 3
RECORDED_SECONDS = 22


def make_tone(path, seconds):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(seconds), "sine", "1000",
                    "vol", "0.5"], check=True)


class UnderLoadTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.load = None

    def tearDown(self):
        if self.load is not None and self.load.poll() is None:
            self.load.kill()
            self.load.wait(10)
        super().tearDown()

    def lumetra_stream(self):
        """What the server says of the streams, once one of them is Lumetra's."""
        streams = self.pulse.sink_inputs()
        return streams if 'application.name = "Lumetra"' in streams else None

    def start_app(self):
        self.app.wait_for_window()
        return self.app

    def test_a_steady_tone_never_falls_silent_under_load(self):
        app = self.start_app()
        tone = os.path.join(self.work, "tone.wav")
        make_tone(tone, RUNS * (RECORDED_SECONDS + 6) + 10)
        app.choose_file(tone)
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 10, 0.3))

        # The program talks to the server itself, with a buffer sized for a desktop
        # player, not through ALSA's plugin with a few tens of milliseconds.
        streams = wait_for(lambda: self.lumetra_stream(), 10, 0.1)
        self.assertTrue(streams, "no stream of Lumetra's reached the server")
        self.assertIn('application.name = "Lumetra"', streams)
        self.assertNotIn("ALSA plug-in", streams)

        # Gaps came in most runs of a few tens of seconds before: several runs in a row.
        for run in range(RUNS):
            recording = os.path.join(self.artifacts, f"under-load-{run}.wav")
            self.load = start_load(RECORDED_SECONDS + 3)
            self.assertTrue(wait_for(lambda: load_is_up(self.load), 10, 0.05), "the load did not start")
            self.pulse.start_recording(recording)
            time.sleep(RECORDED_SECONDS)  # recording under load
            self.pulse.stop_recording()
            self.load.wait(30)

            left, right = read_float_wav(recording)
            self.assertGreater(len(left), 44100 * (RECORDED_SECONDS - 2), "the recording is too short")
            for channel in (left, right):
                gaps = silent_windows(channel)
                self.assertEqual(gaps, [], f"run {run}: silent 10-ms windows at {gaps[:10]} s")

        self.assertEqual(app.close_window(10), 0, app.output())

    def test_the_program_survives_the_sound_server_going_away_and_plays_when_it_returns(self):
        app = self.start_app()
        tone = os.path.join(self.work, "tone.wav")
        make_tone(tone, 120)
        app.choose_file(tone)
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 10, 0.3))
        self.assertTrue(wait_for(lambda: self.lumetra_stream(), 10, 0.1), "no stream of Lumetra's reached the server")

        # The server dies while the file plays: the program stays up and responsive.
        self.pulse.stop()
        time.sleep(2.0)  # what matters is that it is still running after a while
        self.assertIsNone(app.process.poll(), app.output())
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 10, 0.3), "Stop did not answer")

        # A server comes back: pressing Play is heard again, without a restart.
        self.pulse.start()
        self.assertTrue(wait_for(lambda: self.lumetra_stream(), 10, 0.1), "the program did not reconnect")
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 10, 0.3))
        recording = os.path.join(self.artifacts, "after-restart.wav")
        self.pulse.start_recording(recording)
        def peak():
            return os.path.exists(recording) and max((abs(v) for v in read_float_wav(recording)[0]), default=0.0)
        self.assertTrue(wait_for(lambda: peak() > 0.4, 15, 0.5), "no sound after the server came back")
        self.pulse.stop_recording()

        self.assertEqual(app.close_window(10), 0, app.output())
        self.assertNotIn("Leaked objects", app.output())


if __name__ == "__main__":
    unittest.main()
