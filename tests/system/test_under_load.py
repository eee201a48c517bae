"""Playback on a busy machine and through a sound server that goes away: the real
binary plays a steady tone into a paced null sink (PulseAudio's, and PipeWire's),
recorded from its monitor, while stress-ng loads every core, memory and the disk.

Under this load PipeWire's graph itself now and then drops a quantum (paplay's too, in 1
of 3 runs), sometimes of every stream at once, sometimes of one stream alone in each of a
few cycles in a row, not always with a line in pipewire-pulse's log. So on PipeWire the
program plays its tone in the left channel while paplay, with a longer queue than the
program's, plays one in the right, and the server's log says whether it ever ran out of
the program's sound (an UNDERFLOW): the program is to blame for that, never for a quantum
the graph dropped while its queue stood full."""

import os
import signal
import subprocess
import time
import unittest

from lumetra_session import (PipeWireServer, SessionTest, load_is_up, read_float_wav, silent_windows, start_load,
                             wait_for, write_float_wav)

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


def silent_window_indices(samples, first, rate, window_seconds=0.01, threshold=1e-3):
    """Indices of the 10-ms windows from sample `first` on that hold no sound."""
    n = int(rate * window_seconds)
    return {k for k, start in enumerate(range(first, len(samples) - n + 1, n))
            if max(abs(v) for v in samples[start:start + n]) <= threshold}


def write_one_sided_tone(path, seconds, rate, side):
    """A 1 kHz tone at half scale in one channel (`side` 0 left, 1 right), silence in the other."""
    import math
    tone = [0.5 * math.sin(2 * math.pi * 1000 * i / rate) for i in range(int(seconds * rate))]
    silence = [0.0] * len(tone)
    write_float_wav(path, *((tone, silence) if side == 0 else (silence, tone)), rate)


class PipeWireUnderLoadTest(UnderLoadTest):
    SOUND_SERVER = PipeWireServer
    # The reference's queue, longer than the program's 400 ms: it runs dry only when the
    # server itself stops taking sound.
    REFERENCE_LATENCY_MS = 1000

    def test_a_steady_tone_never_falls_silent_under_load(self):
        rate = self.pulse.RATE
        app = self.start_app()
        seconds = RUNS * (RECORDED_SECONDS + 6) + 10
        tone, reference = os.path.join(self.work, "left.wav"), os.path.join(self.work, "right.wav")
        write_one_sided_tone(tone, seconds, rate, 0)
        write_one_sided_tone(reference, seconds + 20, rate, 1)
        app.choose_file(tone)

        player = subprocess.Popen(["paplay", f"--latency-msec={self.REFERENCE_LATENCY_MS}", reference],
                                  env=self.pulse.env)
        self.addCleanup(lambda: player.poll() is None and (player.kill(), player.wait(5)))
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 10, 0.3))
        self.assertTrue(wait_for(lambda: self.lumetra_stream(), 10, 0.1), "no stream of Lumetra's reached the server")

        server_drops = lone_drops = 0
        for run in range(RUNS):
            recording = os.path.join(self.artifacts, f"under-load-{run}.wav")
            self.load = start_load(RECORDED_SECONDS + 3)
            self.assertTrue(wait_for(lambda: load_is_up(self.load), 10, 0.05), "the load did not start")
            underflows = self.pulse.underflows()
            self.pulse.start_recording(recording, rate=rate)
            time.sleep(RECORDED_SECONDS)  # recording under load
            self.pulse.stop_recording()
            self.load.wait(30)
            ran_dry = self.pulse.underflows() - underflows

            left, right = read_float_wav(recording)
            self.assertGreater(len(left), rate * (RECORDED_SECONDS - 2), "the recording is too short")
            starts = [next((i for i, v in enumerate(channel) if abs(v) > 1e-3), None) for channel in (left, right)]
            self.assertNotIn(None, starts, f"run {run}: a channel stayed silent")
            first = max(starts)
            ours, servers = (silent_window_indices(channel, first, rate) for channel in (left, right))
            # A drop may straddle a window boundary differently in the two channels' windows.
            alone = sorted(k for k in ours if not servers & {k - 1, k, k + 1})
            server_drops += len(ours) - len(alone)
            lone_drops += len(alone)
            self.assertEqual(ran_dry, 0, f"run {run}: the server ran out of the program's sound {ran_dry} times; its "
                                         f"tone alone fell silent in 10-ms windows "
                                         f"{[round(k * 0.01 + first / rate, 2) for k in alone[:10]]} s")
            self.assertTrue(player.poll() is None, "the reference stopped playing")

        print(f"\nsilent 10-ms windows in {RUNS} runs: {server_drops} of both streams, {lone_drops} of the program's "
              f"alone with its queue never run dry (quanta the graph dropped)")

        # The log tells a queue run dry from a dropped quantum: stopped for longer than its
        # queue lasts, the program is reported.
        underflows = self.pulse.underflows()
        os.kill(app.process.pid, signal.SIGSTOP)
        time.sleep(1.0)
        os.kill(app.process.pid, signal.SIGCONT)
        self.assertTrue(wait_for(lambda: self.pulse.underflows() > underflows, 5, 0.1),
                        "a program stopped for a second was not reported as having let the server run dry")
        player.kill()
        player.wait(5)
        self.assertEqual(app.close_window(10), 0, app.output())


if __name__ == "__main__":
    unittest.main()
