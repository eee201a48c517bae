"""Files at other rates than the sound server's, chosen and played through the window on
a 48 kHz sink: a private PulseAudio server (whose own default rate stays 44.1 kHz) and a
private PipeWire stack. The player converts them itself, so their tones come out at the
level the chain's own low-pass gives at 48 kHz with nothing else around them, and a seek
in a converted file goes on along the file without a sample lost or repeated."""

import math
import os
import statistics
import time
import unittest

from lumetra_session import PLAY, PipeWireServer, PulseServerAt48k, SessionTest, read_float_wav, write_float_wav

SINK_RATE = 48000
TONES = (1000, 3000, 9000, 15000, 19000)
TONE_SECONDS, GAP_SECONDS = 0.5, 0.1
# Each tone is fitted over its middle, away from its abrupt start and end.
FIT_FROM, FIT_SECONDS = 0.1, 0.3
MIN_FIT_SECONDS = 0.1
LEVEL_TOLERANCE_DB = 0.1
RESIDUAL_LIMIT_DB = -110.0


def tones_file(path, rate, frequencies):
    left = []
    for f in frequencies:
        left += [0.5 * math.sin(2 * math.pi * f * i / rate) for i in range(int(TONE_SECONDS * rate))]
        left += [0.0] * int(GAP_SECONDS * rate)
    write_float_wav(path, left, left, rate)


def tone_windows(samples, start, count, rate):
    """Where to fit each of `count` tones that follow one another from `start`: (first,
    length) within the middle of each. PipeWire's graph now and then drops a quantum of
    one stream under no load at all (1,024 frames of silence, the sound after it late by
    as much, nothing lost): each tone is found where it starts, and fitted over the longest
    unbroken piece around such a hole. The fit's own phase makes any piece do."""
    # Runs of at least 64 silent frames: a sine passes zero for a frame or two only.
    silences, run = [], None
    for i in range(start, len(samples)):
        if abs(samples[i]) <= 1e-6:
            run = i if run is None else run
        elif run is not None:
            if i - run >= 64:
                silences.append((run, i))
            run = None
    silences.append((run if run is not None else len(samples), len(samples)))
    # Between a quantum (at most 2,048 frames) and the gap between tones less the filters' ringing.
    tone_gap = int(GAP_SECONDS * rate / 2)
    windows, at = [], start
    for _ in range(count):
        pieces = []
        for hole_start, hole_end in silences:
            if hole_end <= at:
                continue
            pieces.append((at, hole_start))
            at = hole_end
            if hole_end - hole_start >= tone_gap or hole_end >= len(samples):
                break
        if not pieces:
            break
        tone_start, tone_end = pieces[0][0], pieces[-1][1]
        # Away from the tone's own abrupt start and end, where the filters ring.
        lo, hi = tone_start + int(FIT_FROM * rate), tone_end - int(FIT_FROM * rate)
        first, last = max(((max(a, lo), min(b, hi)) for a, b in pieces), key=lambda w: w[1] - w[0])
        windows.append((first, max(0, min(last - first, int(FIT_SECONDS * rate)))))
    return windows


def fit_tone(samples, first, count, frequency, rate):
    """Least-squares fit of a sine of the frequency: (amplitude, everything else against it in dB)."""
    ss = cc = sc = xs = xc = 0.0
    table = []
    for i in range(first, first + count):
        phase = 2 * math.pi * frequency * i / rate
        s, c = math.sin(phase), math.cos(phase)
        table.append((s, c))
        ss, cc, sc = ss + s * s, cc + c * c, sc + s * c
        xs, xc = xs + samples[i] * s, xc + samples[i] * c
    det = ss * cc - sc * sc
    a, b = (xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det
    residual = sum((samples[first + k] - (a * s + b * c)) ** 2 for k, (s, c) in enumerate(table))
    amplitude = math.hypot(a, b)
    return amplitude, 10 * math.log10(max(residual, 1e-30) / (amplitude * amplitude / 2 * count))


class RateConversion:
    """The test, for one sound server (mixed into a SessionTest)."""

    def play_and_record(self, path, label):
        self.app.choose_file(path)
        time.sleep(0.5)
        recording = os.path.join(self.artifacts, label)
        self.pulse.start_recording(recording, rate=SINK_RATE)
        self.app.click(*PLAY)
        self.assertTrue(self.pulse.wait_for_sound_to_end(20), f"{label}: the sound never ended")
        self.pulse.stop_recording()
        left, _ = read_float_wav(recording)
        return left

    def test_tones_keep_the_chains_level_with_nothing_else_around(self):
        self.app.wait_for_window()
        levels = {}
        # The sink's own rate first: what the chain gives unconverted is the reference.
        for rate, frequencies in ((48000, TONES), (44100, TONES), (96000, TONES), (8000, TONES[:2])):
            path = os.path.join(self.work, f"tones-{rate}.wav")
            tones_file(path, rate, frequencies)
            left = self.play_and_record(path, f"tones-{rate}.wav")
            start = next((i for i, v in enumerate(left) if abs(v) > 1e-3), None)
            self.assertIsNotNone(start, f"{rate} Hz: nothing was played")
            windows = tone_windows(left, start, len(frequencies), SINK_RATE)
            self.assertEqual(len(windows), len(frequencies), f"{rate} Hz: tones heard")
            for f, (first, count) in zip(frequencies, windows):
                self.assertGreater(count, MIN_FIT_SECONDS * SINK_RATE, f"{rate} Hz file, {f} Hz tone: broken up")
                amplitude, residual = fit_tone(left, first, count, f, SINK_RATE)
                levels[rate, f] = amplitude
                print(f"\n{self.SOUND_SERVER.__name__}: {rate} Hz file, {f} Hz: "
                      f"{20 * math.log10(amplitude / 0.5):+.4f} dB, everything else {residual:.1f} dB")
                self.assertLess(residual, RESIDUAL_LIMIT_DB, f"{rate} Hz file, {f} Hz tone")
        for (rate, f), amplitude in levels.items():
            self.assertAlmostEqual(20 * math.log10(amplitude / levels[48000, f]), 0.0, delta=LEVEL_TOLERANCE_DB,
                                   msg=f"{rate} Hz file, {f} Hz tone")

    def test_a_seek_in_a_converted_file_goes_on_along_the_file(self):
        # A ramp rising by the same step at every sample of a 44.1 kHz file: each recorded
        # value tells the moment of the file it comes from.
        rate, seconds, low, high = 44100, 12, 0.1, 0.9
        step = (high - low) / (seconds * rate)
        rising = [low + i * step for i in range(seconds * rate)]
        path = os.path.join(self.work, "ramp-44100.wav")
        write_float_wav(path, rising, rising[::-1], rate)

        app = self.app
        app.wait_for_window()
        app.choose_file(path)
        time.sleep(0.5)
        recording = os.path.join(self.artifacts, "ramp.wav")
        self.pulse.start_recording(recording, rate=SINK_RATE)
        app.click(*PLAY)
        time.sleep(2.0)
        app.key("Right")  # five seconds on
        time.sleep(2.0)
        app.click(*PLAY)
        time.sleep(0.8)
        self.pulse.stop_recording()
        left, _ = read_float_wav(recording)

        heard = [i for i, v in enumerate(left) if abs(v) > 1e-3]
        self.assertTrue(heard, "nothing was played")
        first, last = heard[0], heard[-1]
        # Each recorded frame as the file's moment, less the frame's own time: constant
        # along a run, and moved by 1/48000 s by any frame lost or repeated.
        offsets = [(left[i] - low) / step / rate - (i - first) / SINK_RATE for i in range(first, last + 1)]
        # Clear of the file's start, the seek's jump and the stop's fade by more than the
        # filters ring there.
        settle = 1024
        jumps = [k for k in range(settle, len(offsets) - settle) if abs(offsets[k] - offsets[k - 1]) > 0.01]
        self.assertTrue(jumps, "the seek was not heard")
        cut = jumps[0]
        self.assertFalse([k for k in jumps if k > cut + settle], "a second jump after the seek")
        runs = [offsets[settle:cut - settle], offsets[cut + settle:len(offsets) - settle]]
        self.assertTrue(all(len(r) > SINK_RATE for r in runs), f"runs of {[len(r) for r in runs]} frames")
        # The recorded values carry the float rounding of the chain (a tenth of a frame or
        # so each): a frame lost or repeated moves the median of every tenth of a second after it.
        quarter_frame = 0.25 / SINK_RATE
        medians = [[statistics.median(run[k:k + SINK_RATE // 10]) for k in range(0, len(run) - SINK_RATE // 10, SINK_RATE // 10)]
                   for run in runs]
        for name, steady in zip(("before the seek", "after the seek"), medians):
            self.assertLess(max(steady) - min(steady), quarter_frame, f"{name}: frames lost or repeated")
        # The chain's low-pass delays a ramp by 0.19 of a frame; a frame lost at the start would be 1.
        self.assertAlmostEqual(medians[0][0], 0.0, delta=2 * quarter_frame, msg="play did not start at the file's start")
        moved = medians[1][0] - medians[0][0]
        print(f"\n{self.SOUND_SERVER.__name__}: the seek moved {moved:.4f} s along the file")
        self.assertAlmostEqual(moved, 5.0, delta=0.1)


class PulseAudioRateConversionTest(RateConversion, SessionTest):
    SOUND_SERVER = PulseServerAt48k


class PipeWireRateConversionTest(RateConversion, SessionTest):
    SOUND_SERVER = PipeWireServer


if __name__ == "__main__":
    unittest.main()
