"""The application shell as a person meets it: one fixed-size window with the
player panel, a single instance, and a clean exit through the window manager."""

import colorsys
import os
import time
import unittest

from lumetra_session import LumetraApp, VirtualDisplay, WINDOW_TITLE, artifacts_dir, temp_folder, wait_for


def hue(rgb):
    return colorsys.rgb_to_hsv(*(c / 255.0 for c in rgb))[0]


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.artifacts = artifacts_dir(self.id().split(".")[-1])
        self.home = temp_folder(self, "lumetra-home-")  # no sound device configured
        self.display = VirtualDisplay()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.kill()
        self.display.close()

    def start(self):
        app = LumetraApp(self.display, self.home, artifacts=self.artifacts)
        self.apps.append(app)
        return app

    def test_window_is_fixed_single_and_closes_cleanly(self):
        app = self.start()
        window = app.wait_for_window()

        # 900 x 500 including the frame the window manager draws.
        self.assertEqual(app.outer_size(), (900, 500))
        _, _, width, height = app.geometry()
        left, right, top, bottom = app.frame_extents()

        # The user cannot resize it: the window manager offers no resize, and dragging
        # the frame's corner changes nothing.
        actions = self.display.run("xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS").stdout
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        self.assertNotIn("_NET_WM_ACTION_RESIZE", actions)
        x, y, _, _ = app.geometry()
        corner_x, corner_y = x + width + right - 1, y + height + bottom - 1
        self.display.run("xdotool", "mousemove", str(corner_x), str(corner_y), "mousedown", "1")
        self.display.run("xdotool", "mousemove", str(corner_x + 150), str(corner_y + 120))
        self.display.run("xdotool", "mousemove", str(corner_x + 200), str(corner_y + 160), "mouseup", "1")
        time.sleep(0.5)  # a resize would have happened by now: nothing is to happen
        self.assertEqual(app.geometry()[2:], (width, height))

        # The layout at sample points: darkened background, green Play, dark grey Load File,
        # the black overview with its white hint.
        shot = app.screenshot("window.png")
        self.assertEqual(app.pixel(shot, 5, 5), (0x23, 0x2C, 0x30))
        self.assertEqual(app.pixel(shot, 400, 470), (0x23, 0x2C, 0x30))
        play = app.pixel(shot, 40, 222)
        self.assertAlmostEqual(hue(play), hue((0x90, 0xEE, 0x90)), delta=0.03)
        self.assertGreater(play[1], 200)
        load = app.pixel(shot, 240, 222)
        self.assertTrue(all(abs(c - 0x55) <= 16 for c in load), load)
        self.assertEqual(app.pixel(shot, 30, 30), (0, 0, 0))
        self.assertEqual(app.pixel(shot, 600, 415), (0, 0, 0))  # spectrum area

        # A second start hands over to the running one and opens no window.
        second = self.start()
        self.assertEqual(second.process.wait(15), 0)
        self.assertEqual(len(app.windows_named(WINDOW_TITLE)), 1)
        self.assertIsNone(app.process.poll())

        # Closing through the window manager ends the program cleanly, and nothing it
        # printed looks like a failure: a machine without a MIDI sequencer is no news.
        self.assertEqual(app.close_window(), 0, app.output())
        self.assertNotIn("Leaked objects", app.output())
        self.assertNotIn("ALSA lib", app.output())
        self.assertFalse(wait_for(lambda: app.find_window(WINDOW_TITLE), 1))


if __name__ == "__main__":
    unittest.main()
