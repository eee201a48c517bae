"""Loudness by the level meters' readouts, through the real window, on a PulseAudio server
and on PipeWire: EBU Tech 3341's first case (a stereo 1 kHz sine at -23 dBFS) read by the
pointer on the left RMS meter after 12 s, and the Volume moved to 50 (-6 dB), after which
the momentary loudness reads -29.0 within half a second of the change being heard. And
the loudness window with a target, after 20 s of chords with a burst above full scale:
the difference from the target, the maxima, the history and the over, until Reset."""

import array
import math
import os
import re
import subprocess
import time
import unittest
import wave

from lumetra_session import (PipeWireServer, SessionTest, TimedRecording, TitleWatcher, VOLUME_TEXT_BOX, wait_for,
                             write_float_wav)
from test_hover_readout import AWAY, ReadoutWatching
from test_slider_lag import type_value

RMS_LEFT = (789, 200)
LOUDNESS_PANEL = (16, 15, 300, 190)  # where it first opens
PANEL_BACKGROUND_POINT, PANEL_BACKGROUND = (200, 25), (0x20, 0x24, 0x28)
SECONDS = 40
AMPLITUDE = 10 ** (-23 / 20)
# The momentary loudness covers 400 ms: it has all of the new level 0.4 s after it is
# heard, and a readout shows it at its next 40-ms refresh.
SETTLED_LIMIT = 0.5


def first_quieter_frame(recording, pressed, amplitude):
    """The first frame after `pressed` from which the left channel's 2-ms peaks stay below
    three quarters of `amplitude`: where the Volume's halving is heard."""
    left = recording.left()
    n = recording.rate // 500
    for start in range(recording.frame_at(pressed), len(left) - 4 * n, n):
        if all(max(abs(v) for v in left[s:s + n]) < 0.75 * amplitude for s in range(start, start + 4 * n, n)):
            return start
    return None


def read_lines(work, shot, area):
    """The lines of text in an area (x, y, w, h) of a screenshot as a person reads them
    (OCR of the area enlarged, light on dark turned dark on light), spaces normalised."""
    x, y, w, h = area
    enlarged = os.path.join(work, "loudness-text.png")
    subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "gray", "-negate",
                    "-resize", "300%", enlarged], check=True)
    text = subprocess.run(["tesseract", enlarged, "-", "--psm", "6"], capture_output=True, text=True,
                          check=True).stdout
    return [" ".join(line.split()) for line in text.splitlines() if line.strip()]


class LoudnessReadout(ReadoutWatching):
    """The test, for one sound server (mixed into a SessionTest)."""

    def read_panel(self, shot):
        """The loudness window's lines as a person reads them (OCR), spaces normalised."""
        return read_lines(self.work, shot, LOUDNESS_PANEL)

    def lines(self):
        found = self.readout("^RMS L ")
        return found[0].split(", ") if found else []

    def test_the_meters_readout_gives_ebus_first_case_and_follows_the_volume(self):
        app = self.app
        app.wait_for_window()
        rate = self.pulse.RATE
        tone = [AMPLITUDE * math.sin(2 * math.pi * 1000 * i / rate) for i in range(SECONDS * rate)]
        path = os.path.join(self.work, "tech3341-case1.wav")
        write_float_wav(path, tone, tone, rate)
        app.choose_file(path)

        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        started = time.monotonic()
        self.move_to(*RMS_LEFT)
        self.assertTrue(self.wait_for_readout("^RMS L "))
        time.sleep(max(0.0, started + 12.0 - time.monotonic()))
        lines = self.lines()
        print(f"\n{self.SOUND_SERVER.__name__}, after 12 s: {lines}")
        for line in ("Momentary -23.0 LUFS", "Short-term -23.0 LUFS", "Integrated -23.0 LUFS", "True peak -23.0 dBTP"):
            self.assertIn(line, lines)
        self.assertTrue(any(re.fullmatch(r"Range \d+\.\d LU", line) for line in lines), lines)
        self.screen("loudness-readout.png")

        # The key L opens the same figures in large type over the panel. (The pointer
        # leaves the meter: the window's own screenshots leave out what the readout covers.)
        self.move_to(*AWAY)
        self.assertTrue(wait_for(self.no_readout, 5, 0.05))
        app.key("l")
        self.assertTrue(wait_for(lambda: app.pixel(app.screenshot("loudness-window.png"), *PANEL_BACKGROUND_POINT)
                                 == PANEL_BACKGROUND, 5, 0.05), "the loudness window did not open")
        shown = self.read_panel(app.screenshot("loudness-window.png"))
        print(f"{self.SOUND_SERVER.__name__}, the loudness window: {shown}")
        for line in ("Momentary -23.0 LUFS", "Short-term -23.0 LUFS", "Integrated -23.0 LUFS", "True peak -23.0 dBTP"):
            self.assertIn(line, shown)
        app.key("l")
        self.assertTrue(wait_for(lambda: app.pixel(app.screenshot("loudness-closed.png"), *PANEL_BACKGROUND_POINT)
                                 != PANEL_BACKGROUND, 5, 0.05), "the loudness window did not close")
        self.move_to(*RMS_LEFT)
        self.assertTrue(self.wait_for_readout("^RMS L "))

        # The Volume to 50: typed into its box, then Return, with the pointer back on the
        # meter. (While the box is being edited, no readout shows: the pointer is nudged
        # once Return has closed it.)
        readout = TitleWatcher(app.display, self.readout_window("^RMS L "))
        recording = TimedRecording(self.pulse, rate)
        try:
            type_value(app, VOLUME_TEXT_BOX, "50")
            self.move_to(*RMS_LEFT)
            pressed = time.monotonic()
            app.key("Return")
            self.move_to(RMS_LEFT[0], RMS_LEFT[1] + 1)
            time.sleep(1.5)
        finally:
            recording.stop()
            readout.stop()
        settled = readout.first(lambda title: "Momentary -29.0 LUFS" in title, pressed)
        heard_frame = first_quieter_frame(recording, pressed, AMPLITUDE)
        self.assertIsNotNone(heard_frame, "the Volume's change was never heard")
        heard = recording.time_of(heard_frame)
        self.assertTrue(settled, f"the momentary loudness never read -29.0: {readout.changes[-3:]}")
        print(f"{self.SOUND_SERVER.__name__}: Volume 50 heard {1000 * (heard - pressed):.0f} ms after Return, "
              f"momentary -29.0 shown {1000 * (settled - heard):.0f} ms after that")
        self.assertLess(settled - heard, SETTLED_LIMIT)
        self.assertGreater(settled - heard, 0.3, "the momentary loudness read -29.0 before 400 ms of it were heard")
        self.assertEqual(app.close_window(10), 0, app.output())


class PulseAudioLoudnessTest(LoudnessReadout, SessionTest):
    pass


class LoudnessWindowTest(ReadoutWatching, SessionTest):
    """The loudness window with a target: 20 s of chords, a burst above full scale in the
    middle, and Reset."""

    WINDOW = (16, 15, 600, 190)  # where it first opens, with its maxima and history
    FIGURES = (16, 15, 300, 190)  # its left half: the five figures
    MAXIMA = (316, 38, 300, 64)  # the maxima's three lines on the right
    GRAPH = (326, 105, 280, 55)  # within the history graph, in the window's coordinates
    # The meters' menu, counted from the top: the window, its reset, then the targets.
    TARGET_23 = 4

    def graph_green(self, shot):
        """The pixels of the short-term line's green in the history graph."""
        total = 0
        for colour, n in self.app.colours_in(shot, self.GRAPH).items():
            r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
            if g > r + 40 and g > b + 40:
                total += n
        return total

    def test_a_target_the_maxima_the_history_and_an_over_until_reset(self):
        app = self.app
        app.wait_for_window()
        rate = self.pulse.RATE
        # Plucked chords, half a second each, by sox; then brought to -10 dBFS.
        plucked, chords = os.path.join(self.work, "plucked.wav"), os.path.join(self.work, "chords.wav")
        notes = ["C4 E4 G4", "F4 A4 C5", "G3 B3 D4", "A3 C4 E4"]
        command = ["sox", "-n", "-r", str(rate), "-c", "2", "-b", "16", plucked]
        for i in range(40):
            command += ["synth", "0.5"] + [w for n in notes[i % 4].split() for w in ("pluck", n)] + [":"]
        subprocess.run(command[:-1], check=True, capture_output=True)
        subprocess.run(["sox", plucked, chords, "gain", "-n", "-10"], check=True, capture_output=True)
        with wave.open(chords) as w:
            frames = w.readframes(w.getnframes())
        samples = array.array("h", frames)
        left = [v / 32768.0 for v in samples[0::2]]
        right = [v / 32768.0 for v in samples[1::2]]
        # 20 ms at 1.3 after ten seconds: samples leaving the chain above full scale.
        for i in range(10 * rate, 10 * rate + rate // 50):
            left[i] = right[i] = 1.3 if (i // 20) % 2 == 0 else -1.3
        path = os.path.join(self.work, "chords-over.wav")
        write_float_wav(path, left, right, rate)
        app.choose_file(path)

        app.click(*RMS_LEFT, button=3)
        self.assertTrue(wait_for(lambda: app.find_window("menu"), 5, 0.05), "the meters' menu did not open")
        app.key(*["Down"] * self.TARGET_23, "Return")
        app.key("l")
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 30, 0.5), "the file did not play to its end")

        shot = app.screenshot("loudness-target.png")
        shown = self.read_window(shot, self.FIGURES) + self.read_window(shot, self.MAXIMA)
        print(f"the loudness window after the file: {shown}")
        self.assertTrue(any(re.fullmatch(r"Integrated -\d+\.\d LUFS \([+-]\d+\.\d LU\)", line) for line in shown), shown)
        self.assertTrue(any(re.fullmatch(r"Max momentary -\d+\.\d LUFS", line) for line in shown), shown)
        self.assertTrue(any(re.fullmatch(r"Overs [1-9]\d*", line) for line in shown), shown)
        self.assertGreater(self.graph_green(shot), 100, "no short-term line in the history")

        x, y, w, h = self.WINDOW
        app.click(x + 50, y + h - 20)  # Reset
        self.assertTrue(wait_for(lambda: "Overs none" in self.read_window(app.screenshot("loudness-reset.png"), self.MAXIMA),
                                 5, 0.2), self.read_window(app.screenshot("loudness-reset.png"), self.MAXIMA))
        shot = app.screenshot("loudness-reset.png")
        self.assertIn("Max momentary none", self.read_window(shot, self.MAXIMA))
        self.assertEqual(self.graph_green(shot), 0, "the history outlived the reset")
        self.assertEqual(app.close_window(10), 0, app.output())

    def read_window(self, shot, area):
        return read_lines(self.work, shot, area)


class PipeWireLoudnessTest(LoudnessReadout, SessionTest):
    SOUND_SERVER = PipeWireServer


if __name__ == "__main__":
    unittest.main()
