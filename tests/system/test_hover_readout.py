"""The readouts by the pointer, through the real window: hovering the spectrum's
1 kHz bar, the left peak meter and the overview while a 1 kHz tone at -6 dBFS plays
shows the number behind each next to the pointer, and it goes when the pointer
leaves. While nothing moves on screen, a readout changes pixels only where it
stands, and the window is exactly as before once it has gone."""

import math
import os
import re
import subprocess
import time

from lumetra_session import OVERVIEW, SPECTRUM, SessionTest, wait_for, write_wav

RATE = 44100
SECONDS = 30.0
BAR_1KHZ_X = SPECTRUM[0] + 17  # bar 13 (1015.6 Hz) is drawn over columns 16.5..17.5 of the area
PEAK_LEFT = (814, 200)
METER_BLOCK_RIGHT = 875  # the right RMS meter's right edge
CORRELATION_MIDDLE = (587, 219)
OVERVIEW_MIDDLE = (OVERVIEW[0] + OVERVIEW[2] // 2, 100)
AWAY = (395, 200)  # the panel's background, between the buttons and the displays


class ReadoutWatching:
    """Finding the readout by the pointer (a window of its own, titled with its lines
    joined by ", "); mixed into a SessionTest."""

    def move_to(self, x, y):
        self.app.display.run("xdotool", "mousemove", "--window", self.app.window, str(x), str(y))

    def readout_window(self, pattern):
        """The X window id of the shown readout whose title matches, or None."""
        ids = self.app.display.run("xdotool", "search", "--onlyvisible", "--name", pattern).stdout.split()
        return next((window for window in ids if window != self.app.window), None)

    def readout(self, pattern):
        """(name, (x, y, w, h) in the window's coordinates) of the shown readout whose
        title matches, or None."""
        window = self.readout_window(pattern)
        if window is not None:
            name = self.app.display.run("xdotool", "getwindowname", window).stdout.strip()
            x, y, w, h = self.app.geometry(window)
            wx, wy, _, _ = self.app.geometry()
            return name, (x - wx, y - wy, w, h)
        return None

    def wait_for_readout(self, pattern, timeout=5):
        found = wait_for(lambda: self.readout(pattern), timeout, 0.05)
        self.assertTrue(found, f"no readout matching {pattern!r} appeared")
        return found

    def no_readout(self):
        # Any shown window of the program other than its main window is a readout.
        pid = str(self.app.process.pid)
        ids = self.app.display.run("xdotool", "search", "--onlyvisible", "--pid", pid).stdout.split()
        return [w for w in ids if w != self.app.window] == []

    def screen(self, name):
        """A screenshot of the whole screen: the readout is a window of its own."""
        return self.app.screenshot(name, window="root")


class HoverReadoutTest(ReadoutWatching, SessionTest):
    def changed_area(self, before, after):
        """The bounding box (x, y, w, h, screen coordinates) of the pixels that differ, or None."""
        out = self.app.display.run("convert", before, after, "-compose", "difference", "-composite",
                                   "-threshold", "0", "-format", "%@", "info:").stdout.strip()
        match = re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", out)
        self.assertIsNotNone(match, out)
        w, h, x, y = (int(v) for v in match.groups())
        # A difference image without any difference trims to nothing.
        count = self.app.display.run("compare", "-metric", "AE", before, after, "null:").stderr.strip()
        return None if count == "0" else (x, y, w, h)

    def test_readouts_show_the_numbers_by_the_pointer_and_go_when_it_leaves(self):
        app = self.app
        app.wait_for_window()
        tone = os.path.join(self.work, "tone.wav")
        write_wav(tone, [(0.5 * math.sin(2 * math.pi * 1000 * i / RATE),) * 2 for i in range(int(RATE * SECONDS))])
        app.choose_file(tone)
        wx, wy, _, _ = app.geometry()

        # Stopped, nothing on screen moves: the readout alone changes pixels.
        self.move_to(*AWAY)
        time.sleep(0.5)
        before = self.screen("before.png")
        self.move_to(*OVERVIEW_MIDDLE)
        name, area = self.wait_for_readout(" of 0:30.0$")
        self.assertEqual(name, "0:15.0 of 0:30.0")  # stopped: no position heard
        shown = self.screen("readout-overview-stopped.png")
        changed = self.changed_area(before, shown)
        self.assertIsNotNone(changed, "the readout drew nothing")
        x, y, w, h = area
        self.assertEqual(changed, (x + wx, y + wy, w, h), "pixels changed outside the readout")
        self.assertLess(w * h, 200 * 60, "the readout is not small")
        self.assertGreater(x, OVERVIEW_MIDDLE[0], "the readout covers the time it reads")
        self.assertLess(x - OVERVIEW_MIDDLE[0], 30, "the readout is not by the pointer")
        self.assertLessEqual(abs(y + h // 2 - OVERVIEW_MIDDLE[1]), 1)

        self.move_to(*AWAY)
        self.assertTrue(wait_for(self.no_readout, 5, 0.05), "the readout stayed after the pointer left")
        time.sleep(0.2)
        self.assertIsNone(self.changed_area(before, self.screen("after.png")), "the window changed")

        # Playing the tone: each display's number by the pointer.
        app.click(*self.PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        time.sleep(1.0)

        self.move_to(BAR_1KHZ_X, 400)
        name, (x, y, w, h) = self.wait_for_readout("kHz, bar ")
        self.screen("readout-spectrum.png")
        match = re.fullmatch(r"1\.08 kHz, bar 1\.02 kHz: (-?\d+) dB", name)
        self.assertIsNotNone(match, name)
        # The bar reads the FFT bin nearest 1015.6 Hz, within a bin of the tone: -6 dBFS
        # reads -12 dB at a bin's centre, a little less beside it.
        self.assertTrue(-18 <= int(match.group(1)) <= -11, name)
        self.assertFalse(x <= BAR_1KHZ_X < x + w, "the readout covers the bar it reads")

        self.move_to(*PEAK_LEFT)
        name, (x, y, w, h) = self.wait_for_readout("^Peak L ")
        self.screen("readout-peak.png")
        match = re.match(r"Peak L (-?\d+\.\d) dB, Momentary (-?\d+\.\d) LUFS, ", name)
        self.assertIsNotNone(match, name)
        self.assertTrue(-6.5 <= float(match.group(1)) <= -5.9, name)
        # A 1 kHz sine at -6 dBFS in both channels: -6 LUFS.
        self.assertAlmostEqual(float(match.group(2)), -6.0, delta=0.15, msg=name)
        self.assertTrue(x + w <= 805 or x >= 805 + 19, "the readout covers the meter it reads")
        # Beside the block of meters, where the screen has room: over none of them.
        screen_width = int(re.search(r"dimensions:\s+(\d+)x", app.display.run("xdpyinfo").stdout).group(1))
        if wx + METER_BLOCK_RIGHT + w + 12 <= screen_width:
            self.assertGreaterEqual(x, METER_BLOCK_RIGHT, "the readout covers the other meters")

        # The correlation bar's readout: clear of the meters and their scale beside it,
        # and of the displays above and below, on the panel's free side.
        self.move_to(*CORRELATION_MIDDLE)
        name, (x, y, w, h) = self.wait_for_readout("^Correlation ")
        self.screen("readout-correlation.png")
        self.assertLessEqual(x + w, SPECTRUM[0], f"the correlation readout at {x}..{x + w} covers a display")

        # Over the overview while playing: the position heard too, and it moves while
        # the pointer rests.
        self.move_to(*OVERVIEW_MIDDLE)
        name, _ = self.wait_for_readout("heard")
        first = re.fullmatch(r"0:15\.0 of 0:30\.0, heard 0:(\d\d\.\d)", name)
        self.assertIsNotNone(first, name)
        time.sleep(1.0)
        name, _ = self.readout("heard")
        later = re.fullmatch(r"0:15\.0 of 0:30\.0, heard 0:(\d\d\.\d)", name)
        self.assertTrue(0.8 <= float(later.group(1)) - float(first.group(1)) <= 1.3, (first.group(0), name))

        self.move_to(*AWAY)
        self.assertTrue(wait_for(self.no_readout, 5, 0.05), "the readout stayed after the pointer left")
