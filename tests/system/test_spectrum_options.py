"""The spectrum's options, through the real window: its right-click menu switches to the
logarithmic axis, where tones at 100 Hz, 1 kHz and 10 kHz light the bars under their
new labels; peak hold's markers fall at the stated rate once the sound stops; the
options hold when another file is loaded; and at 16,384 points a 100 Hz tone is one
narrow peak at its label. A -20 dBFS tone in the right channel alone lights nothing
for Left, and reads -20 dB for Right in dBFS; pink noise reads flat at 3 dB an octave."""

import math
import os
import random
import subprocess
import time

from lumetra_session import SPECTRUM, SessionTest, wait_for, write_wav
from test_hover_readout import AWAY, ReadoutWatching

RATE = 44100
SECONDS = 60.0
TONES = (100, 1000, 10000)
AMPLITUDE = 0.25  # each; -12 dBFS
NOISE = 0.02  # a floor that moves from frame to frame, for the averaging to calm
LABEL_STRIP = (SPECTRUM[0] - 30, 418, SPECTRUM[2] + 60, 22)  # the frequency labels' text
MENU_POINT = (SPECTRUM[0] + 40, SPECTRUM[1] + 20)  # high in the spectrum, clear of its bars
PEAK_FALL_DB_PER_SECOND = 20.0
# Menu items, counted from the top (section headers cannot be selected).
LOGARITHMIC, PEAK_HOLD, AVERAGING_LONG, POINTS_16384 = 2, 3, 6, 16


def runs(flags):
    """(first, last) index of each run of true values."""
    found, start = [], None
    for i, flag in enumerate(list(flags) + [False]):
        if flag and start is None:
            start = i
        elif not flag and start is not None:
            found.append((start, i - 1))
            start = None
    return found


class SpectrumWatching(ReadoutWatching):
    """The spectrum's menu and what its screenshots show; mixed into a SessionTest."""

    def menu_window(self):
        """The open popup menu's window (JUCE names it "menu"), or None."""
        pid = str(self.app.process.pid)
        for window in self.app.display.run("xdotool", "search", "--onlyvisible", "--pid", pid).stdout.split():
            if self.app.display.run("xdotool", "getwindowname", window).stdout.strip() == "menu":
                return window
        return None

    def choose_from_menu(self, item, point=MENU_POINT):
        """Opens the spectrum's menu (or another display's, at `point`) with a right click
        and picks an item by the keys."""
        self.app.click(*point, button=3)
        self.assertTrue(wait_for(self.menu_window, 5, 0.05), "the spectrum's menu did not open")
        self.app.key(*["Down"] * item, "Return")
        self.assertTrue(wait_for(lambda: self.menu_window() is None, 5, 0.05), "the menu stayed open")
        # The spectrum's readout would cover part of what the window's screenshots show.
        self.move_to(*AWAY)
        self.assertTrue(wait_for(self.no_readout, 5, 0.05))

    def label_centres(self, shot):
        """The horizontal centres (window x) of the frequency labels' texts, left to right."""
        rows = self.app.grey_rows(shot, LABEL_STRIP)
        background = rows[0][0]
        inked = [any(abs(row[x] - background) > 60 for row in rows) for x in range(LABEL_STRIP[2])]
        # A label's characters are a pixel or two apart; labels are far more.
        merged = []
        for first, last in runs(inked):
            if merged and first - merged[-1][1] <= 3:
                merged[-1] = (merged[-1][0], last)
            else:
                merged.append((first, last))
        return [LABEL_STRIP[0] + (first + last) / 2 for first, last in merged]

    def column_heights(self, shot):
        """How far up from the bottom each column of the spectrum is lit without a break:
        the bars, not the title drawn over the area's top."""
        rows = self.app.grey_rows(shot, SPECTRUM)
        heights = []
        for x in range(SPECTRUM[2]):
            height = 0
            while height < SPECTRUM[3] and rows[SPECTRUM[3] - 1 - height][x] > 40:
                height += 1
            heights.append(height)
        return heights

    def marker_height(self, shot, x):
        """How high above the area's bottom the topmost lit pixel of column x (window
        coordinates) is, and whether the bottom of that column is lit (a bar there)."""
        rows = self.app.grey_rows(shot, (x, SPECTRUM[1], 1, SPECTRUM[3]))
        lit = [y for y in range(SPECTRUM[3]) if rows[y][0] > 40]
        return (SPECTRUM[3] - min(lit) if lit else 0), rows[-1][0] > 40


class SpectrumOptionsTest(SpectrumWatching, SessionTest):
    def test_logarithmic_axis_peak_hold_and_a_new_file(self):
        app = self.app
        app.wait_for_window()
        path = os.path.join(self.work, "tones.wav")
        noise = random.Random(1)
        write_wav(path, [(sum(AMPLITUDE * math.sin(2 * math.pi * f * i / RATE) for f in TONES)
                          + NOISE * noise.uniform(-1.0, 1.0),) * 2 for i in range(int(RATE * SECONDS))])
        app.choose_file(path)
        # The linear axis's six labels, once the chooser's place is painted again.
        self.assertTrue(wait_for(lambda: len(self.label_centres(app.screenshot("linear.png"))) == 6, 10, 0.1),
                        self.label_centres(app.screenshot("linear.png")))

        self.choose_from_menu(LOGARITHMIC)
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        time.sleep(1.0)
        shot = app.screenshot("logarithmic.png")
        labels = self.label_centres(shot)
        heights = self.column_heights(shot)
        self.assertEqual(len(labels), 10, labels)
        # 20, 50, 100, 200, 500, 1k, 2k, 5k, 10k, 20k: each tone's label is the 3rd, 6th, 9th.
        tone_columns = []
        for hz, label in zip(TONES, (labels[2], labels[5], labels[8])):
            near = range(int(label) - 20 - SPECTRUM[0], int(label) + 20 - SPECTRUM[0])
            top = max(heights[x] for x in near)
            tallest = [x for x in near if heights[x] == top]
            lit = SPECTRUM[0] + (tallest[0] + tallest[-1]) / 2
            print(f"{hz} Hz: label at x = {label}, tallest bar at {lit} ({top} px)")
            self.assertLessEqual(abs(lit - label), 3, f"{hz} Hz lights x = {lit}, its label is at {label}")
            self.assertGreater(top, 0.75 * SPECTRUM[3], f"{hz} Hz lit no bar near its label")
            tone_columns.append(int(lit))

        # Peak hold: once Stop is heard, the bars drop and the markers fall at the stated rate.
        self.choose_from_menu(PEAK_HOLD)
        time.sleep(0.5)
        app.screenshot("spectrum-options.png")
        column = tone_columns[1]
        app.key("space")
        samples = []
        end = time.monotonic() + 3.0
        while time.monotonic() < end:
            before = time.monotonic()
            shot = app.screenshot("peak-hold.png")
            height, bar = self.marker_height(shot, column)
            samples.append(((before + time.monotonic()) / 2, height, bar))
        falling = [(t, h) for t, h, bar in samples if not bar and h > 10]
        self.assertGreaterEqual(len(falling), 5, samples)
        n = len(falling)
        mean_t = sum(t for t, _ in falling) / n
        mean_h = sum(h for _, h in falling) / n
        slope = sum((t - mean_t) * (h - mean_h) for t, h in falling) / sum((t - mean_t) ** 2 for t, _ in falling)
        rate = -slope * 100.0 / SPECTRUM[3]
        print(f"markers fall {rate:.1f} dB a second over {n} screenshots")
        self.assertAlmostEqual(rate, PEAK_FALL_DB_PER_SECOND, delta=2.0)

        # Another file: the options hold, the labels with them.
        app.choose_file(path)
        self.assertTrue(wait_for(lambda: len(self.label_centres(app.screenshot("reloaded.png"))) == 10, 10, 0.1),
                        self.label_centres(app.screenshot("reloaded.png")))
        self.move_to(tone_columns[1], SPECTRUM[1] + 100)
        name, _ = self.wait_for_readout(", bar ")
        # Near 1 kHz on the logarithmic axis, with the marker's level.
        self.assertRegex(name, r"^(9\d\d Hz|1\.0\d kHz), bar (9\d\d Hz|1\.0\d kHz): -?\d+ dB, peak -?\d+ dB$")

        # Long averaging: the noise floor between 2 and 5 kHz barely moves from one
        # screenshot to the next, where each frame on its own jumps about.
        self.move_to(*AWAY)
        self.assertTrue(wait_for(self.no_readout, 5, 0.05))
        self.choose_from_menu(PEAK_HOLD)  # off again: only the bars in the picture
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        floor = range(int(labels[6]) - SPECTRUM[0], int(labels[7]) - SPECTRUM[0])

        def movement(name):
            first = self.column_heights(app.screenshot(f"{name}-1.png"))
            time.sleep(0.3)
            second = self.column_heights(app.screenshot(f"{name}-2.png"))
            return sum(abs(first[x] - second[x]) for x in floor) / len(floor)

        time.sleep(1.0)
        unaveraged = movement("averaging-off")
        self.choose_from_menu(AVERAGING_LONG)
        time.sleep(3.0)
        averaged = movement("averaging-long")
        print(f"the floor moved {unaveraged:.1f} px a column unaveraged, {averaged:.1f} px averaged over 1.5 s")
        self.assertGreater(unaveraged, 3.0)
        self.assertLess(averaged, 0.3 * unaveraged)

        # 16,384 points: the 100 Hz tone, a hill of some 65 columns at 1,024, is one
        # narrow peak at its label.
        def peak_near(shot, label):
            heights = self.column_heights(shot)
            near = range(int(label) - 60 - SPECTRUM[0], int(label) + 60 - SPECTRUM[0])
            top = max(heights[x] for x in near)
            lit = [x for x in near if heights[x] >= top - 0.3 * SPECTRUM[3]]  # within 30 dB of the top
            return SPECTRUM[0] + (lit[0] + lit[-1]) / 2, len(lit), top

        _, wide, _ = peak_near(app.screenshot("points-1024.png"), labels[2])
        self.choose_from_menu(POINTS_16384)
        time.sleep(2.0)
        centre, narrow, top = peak_near(app.screenshot("points-16384.png"), labels[2])
        print(f"100 Hz lights {wide} columns at 1,024 points, {narrow} at 16,384, centred at {centre}")
        self.assertGreater(top, 0.75 * SPECTRUM[3])
        self.assertLessEqual(abs(centre - labels[2]), 3, f"the peak is at {centre}, its label at {labels[2]}")
        self.assertLessEqual(narrow, 12)
        self.assertGreater(wide, 3 * narrow)
        self.assertEqual(app.close_window(10), 0, app.output())


# Menu items for the reading, counted as above.
RIGHT, DBFS, SLOPE_3DB = 8, 13, 19
DB_PX = SPECTRUM[3] / 100.0  # 1.7 px a dB, 0 dB at the area's top


class SpectrumReadingTest(SpectrumWatching, SessionTest):
    """The channel, the dBFS level and the slope, on real files: a -20 dBFS tone in the
    right channel alone, then pink noise."""

    def sox(self, name, *effects):
        path = os.path.join(self.work, name)
        subprocess.run(["sox", "-n", "-r", str(RATE), "-b", "16", "-c", "2", path, "synth", *effects], check=True)
        return path

    def test_the_right_channel_in_dbfs_and_pink_noise_flat_at_3_db_an_octave(self):
        app = self.app
        app.wait_for_window()
        app.choose_file(self.sox("right.wav", "40", "sine", "1000", "gain", "-20", "remix", "0", "1"))
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        time.sleep(1.0)
        tone = range(0, 40)  # 0 to 2.5 kHz on the linear axis
        left = max(self.column_heights(app.screenshot("left.png"))[x] for x in tone)
        self.assertLess(left, 5, "the left channel, silent, lit the spectrum")

        self.choose_from_menu(RIGHT)
        time.sleep(0.5)
        of_a_bin = max(self.column_heights(app.screenshot("right.png"))[x] for x in tone)
        self.choose_from_menu(DBFS)
        time.sleep(0.5)
        dbfs = max(self.column_heights(app.screenshot("right-dbfs.png"))[x] for x in tone)
        print(f"-20 dBFS in the right channel: left {left} px, right {of_a_bin} px as a bin's dB, {dbfs} px in dBFS")
        self.assertAlmostEqual(dbfs / DB_PX - 100.0, -20.0, delta=1.5)
        self.assertGreater(dbfs - of_a_bin, 4 * DB_PX)  # a bin's dB reads 6 dB and more lower

        # Pink noise: sloping down on the logarithmic axis, flat at 3 dB an octave.
        app.choose_file(self.sox("pink.wav", "40", "pinknoise", "gain", "-10"))
        self.choose_from_menu(LOGARITHMIC)
        self.choose_from_menu(POINTS_16384)
        self.choose_from_menu(AVERAGING_LONG)
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        labels = self.label_centres(app.screenshot("pink-labels.png"))
        self.assertEqual(len(labels), 10, labels)
        band = range(int(labels[1]) - SPECTRUM[0], int(labels[8]) - SPECTRUM[0])  # 50 Hz to 10 kHz

        def spread(name):
            time.sleep(3.0)  # the long average settles
            columns = self.column_heights(app.screenshot(name))
            heights = [columns[x] for x in band]
            low, high = heights[: len(heights) // 4], heights[-len(heights) // 4:]
            return (sum(low) / len(low) - sum(high) / len(high)) / DB_PX

        unsloped = spread("pink.png")
        self.choose_from_menu(SLOPE_3DB)
        sloped = spread("pink-3db.png")
        print(f"pink noise, 50 Hz end above the 10 kHz end: {unsloped:.1f} dB unsloped, {sloped:.1f} dB at 3 dB an octave")
        self.assertGreater(unsloped, 8.0)  # the two quarters lie some 3.8 octaves apart
        self.assertLessEqual(abs(sloped), 4.0)  # within 2 dB either way
        self.assertEqual(app.close_window(10), 0, app.output())
