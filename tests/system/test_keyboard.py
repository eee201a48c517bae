"""The player driven from the keyboard, as a person would: Space plays and stops,
the arrows move the play position by five seconds, and typing in a slider's text
box (spaces included) never reaches the transport."""

import math
import os
import time
import unittest

from lumetra_session import VOLUME_TEXT_BOX, SessionTest, read_float_wav, wait_for, write_wav

RATE = 44100
SECONDS = 20.0


def amplitude_at(t):
    """The file's level rises steadily, so a level tells a position."""
    return 0.05 + 0.04 * t


def make_ramp(path):
    write_wav(path, [(amplitude_at(i / RATE) * math.sin(2 * math.pi * 500 * i / RATE),) * 2
                     for i in range(int(RATE * SECONDS))])


def level_at(samples, seconds):
    start = int(seconds * RATE)
    return max((abs(v) for v in samples[start:start + RATE // 20]), default=0.0)


class KeyboardTest(SessionTest):
    def text_box_look(self, area, name):
        return self.app.colours_in(self.app.screenshot(name), area)

    def test_space_plays_and_stops_arrows_move_and_text_boxes_keep_their_keys(self):
        app = self.app
        app.wait_for_window()
        song = os.path.join(self.work, "ramp.wav")
        make_ramp(song)
        app.choose_file(song)

        recording = os.path.join(self.artifacts, "recording.wav")
        self.pulse.start_recording(recording)
        app.key("space")
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.2), "Space did not start playback")
        self.assertTrue(wait_for(lambda: os.path.exists(recording) and
                                 max((abs(v) for v in read_float_wav(recording)[0]), default=0) > 0.03, 10, 0.2))
        time.sleep(2.0)  # two seconds of playing between the keys
        app.key("Right")
        time.sleep(2.0)
        app.key("Left")
        time.sleep(2.0)

        # A value typed into the Volume box, a space in it, then abandoned with Escape:
        # playback goes on, the volume stays.
        box = (VOLUME_TEXT_BOX[0] - 30, VOLUME_TEXT_BOX[1] - 8, 60, 16)
        closed = self.text_box_look(box, "box-closed.png")
        app.click(*VOLUME_TEXT_BOX)
        self.assertTrue(wait_for(lambda: self.text_box_look(box, "box-open.png") != closed, 5, 0.1),
                        "the text box did not open for editing")
        opened = self.text_box_look(box, "box-open.png")
        app.type_text("5 0")
        # The typed text shows in the box: every key has been handled.
        self.assertTrue(wait_for(lambda: self.text_box_look(box, "box-typed.png") != opened, 5, 0.1))
        self.assertTrue(self.face_is(self.ORANGE), "a space typed into a text box stopped playback")
        app.key("Escape")
        self.assertTrue(wait_for(lambda: self.text_box_look(box, "box-abandoned.png") == closed, 5, 0.1),
                        "Escape did not close the text box")
        self.assertTrue(self.face_is(self.ORANGE))

        app.key("space")
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 5, 0.2), "Space did not stop playback")
        self.assertTrue(self.pulse.wait_for_sound_to_end(10), "the sound did not stop")
        self.pulse.stop_recording()

        left, _ = read_float_wav(recording)
        first = next(i for i, v in enumerate(left) if abs(v) > 1e-3)
        sound = left[first:]
        # The level, in 0.25-s steps, against where the file would be without a jump.
        levels = [level_at(sound, k / 4) for k in range(int(len(sound) / RATE * 4) - 1)]
        jumps = [k / 4 for k in range(1, len(levels)) if levels[k] - levels[k - 1] > 0.1]
        drops = [k / 4 for k in range(1, len(levels)) if levels[k - 1] - levels[k] > 0.1]
        self.assertEqual(len(jumps), 1, f"one jump forward expected: {levels}")
        self.assertEqual(len(drops), 2, f"a jump back and the stop expected: {levels}")  # Left, then Space
        # Five seconds forward, then five back (measured across 0.75 s of playing).
        self.assertAlmostEqual(levels[int(jumps[0] * 4) + 1] - levels[int(jumps[0] * 4) - 2],
                               amplitude_at(5.0 + 0.75) - amplitude_at(0), delta=0.04)
        self.assertAlmostEqual(levels[int(drops[0] * 4) - 2] - levels[int(drops[0] * 4) + 1],
                               amplitude_at(5.0 - 0.75) - amplitude_at(0), delta=0.04)
        # The text box did not change the volume: the level kept rising with the file.
        self.assertGreater(levels[int(drops[1] * 4) - 1], levels[int(drops[0] * 4) + 1])
        self.assertEqual(max(abs(v) for v in sound[int((drops[1] + 0.5) * RATE):] or [0.0]), 0.0)

        self.assertEqual(app.close_window(10), 0, app.output())


if __name__ == "__main__":
    unittest.main()
