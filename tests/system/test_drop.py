"""Files dragged from another program and dropped on the window, through the X
drag-and-drop protocol as a file manager does it: an audio file loads and shows
its waveform, a broken one gives the alert, anything else is ignored. (JUCE's X11
drop target tells every source it accepts; the player refuses other files when
they arrive.)"""

import math
import os
import subprocess
import unittest

from lumetra_session import (ALERT_TITLE, OVERVIEW, WAVEFORM_GREY, LumetraApp, VirtualDisplay, artifacts_dir, temp_folder,
                             wait_for, write_wav)

DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xdnd_drag.py")


class DropTest(unittest.TestCase):
    def setUp(self):
        self.artifacts = artifacts_dir(self.id().split(".")[-1])
        self.work = temp_folder(self, "lumetra-drop-")
        self.display = VirtualDisplay()
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        self.app = LumetraApp(self.display, home, artifacts=self.artifacts)

    def tearDown(self):
        self.app.kill()
        self.display.close()

    def drag(self, x, y, *files):
        # Debian's python3 carries python3-xlib; the drag runs as its own program.
        result = subprocess.run(["/usr/bin/python3", DRAG_SOURCE, self.app.window, str(x), str(y), *files],
                                env=self.display.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.split()

    def waveform_pixels(self, name):
        return self.app.colours_in(self.app.screenshot(name), OVERVIEW).get(WAVEFORM_GREY, 0)

    def test_audio_files_load_broken_ones_alert_and_others_are_refused(self):
        app = self.app
        app.wait_for_window()
        song = os.path.join(self.work, "song.wav")
        write_wav(song, [(0.8 * math.sin(i / 10.0),) * 2 for i in range(44100 * 2)])
        notes = os.path.join(self.work, "notes.txt")
        with open(notes, "w") as f:
            f.write("not audio\n")
        broken = os.path.join(self.work, "broken.wav")
        with open(broken, "w") as f:
            f.write("not audio at all\n")

        self.assertEqual(self.drag(450, 100, notes, song), ["accepted", "finished"])
        self.assertTrue(wait_for(lambda: self.waveform_pixels("2-dropped.png") > 20000, 10, 0.3),
                        "the dropped file's waveform did not appear")

        self.assertEqual(self.drag(450, 100, broken), ["accepted", "finished"])
        self.assertTrue(wait_for(lambda: app.find_window(ALERT_TITLE), 10, 0.2), "no alert appeared")
        app.screenshot("3-alert.png", window=app.find_window(ALERT_TITLE))
        self.assertTrue(app.dismiss_alert(), "the alert did not close")
        # Last, as JUCE's X11 target keeps the component under an ignored drop and
        # may then miss the next drop onto it: a text file alone changes nothing.
        waveform = self.waveform_pixels("4-before-ignored.png")
        self.drag(450, 100, notes)
        self.assertFalse(wait_for(lambda: app.find_window(ALERT_TITLE), 2, 0.2))
        self.assertGreater(self.waveform_pixels("5-ignored.png"), waveform * 0.9)

        self.assertEqual(app.close_window(10), 0, app.output())


if __name__ == "__main__":
    unittest.main()
