"""The program on a HiDPI desktop: XSETTINGS says Gdk/WindowScalingFactor 2 on a
2560x1600 screen, and the window is drawn at the screen's resolution, not enlarged."""

import os
import signal
import subprocess
import time
import unittest

from Xlib import X, display as xdisplay

from lumetra_session import PLAY, SPECTRUM, LumetraApp, PulseServer, VirtualDisplay, artifacts_dir, temp_folder, wait_for

SCALE = 2
RMS_LEFT_METER = (780, 15, 19, 390)  # x, y, width, height, in the panel's coordinates
COVER = 0xFF00FF  # a colour the program never draws


class DesktopScaleTest(unittest.TestCase):
    def setUp(self):
        self.artifacts = artifacts_dir(".".join(self.id().split(".")[-2:]))
        self.work = temp_folder(self, "lumetra-scale-")
        self.display = VirtualDisplay(2560, 1600, scale=SCALE)
        self.pulse = PulseServer(os.path.join(self.work, "home"))
        self.app = LumetraApp(self.display, self.pulse.home, artifacts=self.artifacts)
        # A 1-kHz tone over white noise: one tall spectrum bar, bars moving everywhere.
        self.media = os.path.join(self.work, "tone-and-noise.wav")
        subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(self.work, "tone.wav"),
                        "synth", "20", "sine", "1000", "vol", "0.5"], check=True)
        subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(self.work, "noise.wav"),
                        "synth", "20", "whitenoise", "vol", "0.05"], check=True)
        subprocess.run(["sox", "-q", "-m", os.path.join(self.work, "tone.wav"), os.path.join(self.work, "noise.wav"),
                        self.media], check=True)

    def tearDown(self):
        self.thaw_server()
        self.app.kill()
        self.pulse.close()
        self.display.close()

    def column(self, shot, x, y, height):
        """The colours down one column of a screenshot, in screen pixels."""
        out = self.display.run("convert", shot, "-crop", f"1x{height}+{x}+{y}", "+repage", "txt:-").stdout
        return [line.split()[2] for line in out.splitlines()[1:] if len(line.split()) >= 3]

    def distinct_in_lit_column(self, shot, area, panel_x):
        """How many colours the lit part of a gradient column holds, and how tall that
        part is in the panel's units."""
        x, y, _, h = area
        colours = self.column(shot, panel_x * SCALE, y * SCALE, h * SCALE)
        lit = [c for c in colours if c.upper() != "#000000"]
        return len(set(lit)), len(lit) / SCALE

    def freeze_server(self):
        self.frozen = self.pulse.server.pid
        os.kill(self.frozen, signal.SIGSTOP)

    def thaw_server(self):
        if getattr(self, "frozen", None):
            os.kill(self.frozen, signal.SIGCONT)
            self.frozen = None

    def expose_everything(self):
        """Maps a window over the whole screen and takes it away, as xrefresh does: every
        window under it is sent Expose for all of itself and paints it whole."""
        x = xdisplay.Display(self.display.env["DISPLAY"])
        screen = x.screen()
        cover = screen.root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, screen.root_depth,
                                          X.InputOutput, X.CopyFromParent, background_pixel=COVER,
                                          override_redirect=True)
        cover.map()
        x.sync()
        time.sleep(0.3)
        cover.destroy()
        x.sync()
        x.close()

    def settled_screenshot(self, name):
        """A screenshot once two taken in a row agree and nothing of the cover is left:
        nothing is being drawn any more."""
        previous = None
        for i in range(40):
            shot = self.app.screenshot(f"{name}-{i % 2}.png")
            if (previous and self.differing_pixels(previous, shot) == 0
                    and f"#{COVER:06X}" not in self.app.colours_in(shot, (0, 0, 900 * SCALE, 490 * SCALE))):
                return shot
            previous = shot
        self.fail(f"the window never stopped changing ({name})")

    def differing_pixels(self, a, b, fuzz="0"):
        compare = self.display.run("compare", "-metric", "AE", "-fuzz", fuzz, a, b,
                                   os.path.join(self.artifacts, "difference.png"))
        return int(float(compare.stderr.strip().split()[0]))

    def test_window_is_drawn_at_the_screens_resolution_and_partial_repaints_match_a_whole_one(self):
        self.app.wait_for_window()
        _, _, width, height = self.app.geometry()
        outer_width, outer_height = self.app.outer_size()
        # The 900 x 500 window, frame included, twice over.
        self.assertEqual(width, 900 * SCALE)
        self.assertLessEqual(abs(outer_width - 900 * SCALE), SCALE)
        self.assertLessEqual(abs(outer_height - 500 * SCALE), SCALE)

        self.app.choose_file(self.media)
        self.app.click(PLAY[0] * SCALE, PLAY[1] * SCALE)
        time.sleep(2.0)
        shot = self.app.screenshot("playing-at-2x.png")

        # A gradient drawn at the screen's resolution has a colour for (nearly) each
        # screen row; one drawn at half and enlarged repeats each colour twice, and so
        # holds no more colours than the bar is tall in the panel's units.
        bar = 1000 * 256 // 20000  # the 1-kHz tone's bar
        bar_x = int(SPECTRUM[0] + (bar + 0.4) * SPECTRUM[2] / 256)
        for name, area, panel_x in (("meter", RMS_LEFT_METER, RMS_LEFT_METER[0] + 9), ("spectrum bar", SPECTRUM, bar_x)):
            distinct, tall = self.distinct_in_lit_column(shot, area, panel_x)
            self.assertGreater(tall, area[3] // 3, f"the {name} is not lit: {shot}")
            self.assertGreater(distinct, tall * 1.2, f"the {name}'s gradient is enlarged, not drawn at 2x: {shot}")

        # The frames drawn while noise moves every bar each repainted only the rows
        # that changed. With the server stopped, the displays come to rest on the last
        # sound heard; what is on screen then must be what a whole repaint draws.
        self.freeze_server()
        partial = self.settled_screenshot("at-rest")
        self.expose_everything()
        whole = self.settled_screenshot("repainted-whole")
        self.thaw_server()
        # JUCE rasterises an antialiased edge through one of two clip types, by how the
        # paint was clipped: the overview's waveform edges came out one level in 255 apart
        # (#8C against #8B). A band left unpainted differs by tens of levels.
        self.assertEqual(self.differing_pixels(partial, whole, fuzz="1%"), 0,
                         f"pixels differ between the partial repaints and a whole one: {partial} {whole}")


if __name__ == "__main__":
    unittest.main()
