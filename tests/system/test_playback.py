"""The whole program tried as a person would: the real binary on a virtual display,
playing into a null sink that the test records (a private PulseAudio server's and a
private PipeWire stack's), driven only by mouse, keyboard and screenshots."""

import math
import os
import time
import unittest

from lumetra_session import (ALERT_TITLE, CORRELATION_PIXEL, OVERVIEW, PLAY, SPECTRUM, WAVEFORM_GREY, WINDOW_TITLE,
                             PipeWireServer, SessionTest, hue, read_float_wav, wait_for, write_wav)

RATE = 44100
SECONDS = 8.0
SEEK_X = 551  # three quarters of the overview's width


def amplitude_at(t):
    """The test file's envelope: it rises linearly, so a level tells a position."""
    return 0.1 + 0.8 * t / SECONDS


def make_test_file(path):
    frames = []
    for i in range(int(RATE * SECONDS)):
        t = i / RATE
        a = amplitude_at(t)
        frames.append((a * math.sin(2 * math.pi * 440 * t), a * math.sin(2 * math.pi * 440 * t + 0.8)))
    write_wav(path, frames)


def envelope(samples, start, seconds=0.05):
    """Peak level of a short stretch of the recording."""
    n = int(RATE * seconds)
    return max((abs(v) for v in samples[start:start + n]), default=0.0)


def last_sound(samples):
    return max(i for i, v in enumerate(samples) if abs(v) > 1e-3)


class PlaybackTest(SessionTest):
    # Samples after the last sound where the recording's rate conversion still rings.
    CONVERSION_TAIL = 0

    def setUp(self):
        super().setUp()
        self.recording = os.path.join(self.artifacts, "recording.wav")

    def waveform_pixels(self, name):
        return self.app.colours_in(self.app.screenshot(name), OVERVIEW).get(WAVEFORM_GREY, 0)

    def test_load_play_seek_volume_end_error_and_close(self):
        app = self.app
        app.wait_for_window()
        song = os.path.join(self.work, "song.wav")
        make_test_file(song)
        broken = os.path.join(self.work, "broken.wav")
        with open(broken, "w") as f:
            f.write("not audio at all\n")

        # 1. Start-up: the hint on black, a black spectrum, the correlation bar at +1
        #    (silent blocks read +1) flush with the right end of its strip.
        # The null sink may take a second or two to start pulling; the bar moves to +1
        # with the first silent blocks.
        wait_for(lambda: app.pixel(app.screenshot("1-start.png"), *CORRELATION_PIXEL) == (0x00, 0x80, 0x00), 15, 0.3)
        shot = app.screenshot("1-start.png")
        overview = self.app.colours_in(shot, OVERVIEW)
        self.assertGreater(overview.get("#FFFFFF", 0), 30)
        self.assertLess(overview.get(WAVEFORM_GREY, 0), 50)  # at most the text's antialiasing
        spectrum = self.app.colours_in(shot, (425, 280, 260, 130))  # clear of the "Spectrum" title
        self.assertEqual(list(spectrum.keys()), ["#000000"])
        self.assertEqual(app.pixel(shot, 747, 219), (0x00, 0x80, 0x00))
        self.assertEqual(app.pixel(shot, 740, 219), (0, 0, 0))

        # 2. Load through the chooser; the waveform is drawn.
        app.choose_file(song)
        self.assertTrue(wait_for(lambda: self.waveform_pixels("2-loaded.png") > 20000, 10, 0.3))

        # 3. Play: the orange Stop face, sound in real time, live displays.
        self.pulse.start_recording(self.recording)
        recorded_before = self.pulse.recorded_seconds()
        app.click(*PLAY)
        self.assertTrue(wait_for(lambda: abs(hue(self.app.pixel(app.screenshot("3-stop-face.png"), 40, 222)) - hue((0xFF, 0x8C, 0x00))) < 0.03, 5, 0.2))
        started = time.monotonic()
        time.sleep(2.0)  # two seconds of playing
        grown = self.pulse.recorded_seconds() - recorded_before
        self.assertGreater(grown, 1.5)
        self.assertLess(grown, (time.monotonic() - started) + 0.8)  # real time, not faster
        shot = app.screenshot("3-playing.png")
        spectrum = self.app.colours_in(shot, SPECTRUM)
        self.assertGreater(sum(n for c, n in spectrum.items() if c != "#000000"), 500)
        for meter_x in (789, 814, 839, 864):
            self.assertNotEqual(app.pixel(shot, meter_x, 380), (0, 0, 0))  # meter bars
        strip = self.app.colours_in(shot, (425, 212, 325, 1))
        self.assertGreater(sum(n for c, n in strip.items() if c != "#000000"), 3)  # correlation bar

        # 4. Drag the cursor to three quarters: playback continues from about there.
        app.drag(OVERVIEW[0] + 100, 100, OVERVIEW[0] + SEEK_X)
        time.sleep(1.0)  # a second of playing from there

        # 5. Drag the Volume thumb to the middle of its track.
        app.drag(368, 300, 244)
        self.assertTrue(wait_for(lambda: abs(hue(self.app.pixel(app.screenshot("6-end.png"), 40, 222)) - hue((0x90, 0xEE, 0x90))) < 0.03, 15, 0.3),
                        "the button did not return to Play at the end")
        end_time = time.monotonic()
        self.assertTrue(self.pulse.wait_for_sound_to_end(10), "the sound did not end")
        self.pulse.stop_recording()

        left, right = read_float_wav(self.recording)
        first = next(i for i, v in enumerate(left) if abs(v) > 1e-3)

        # The recording's level in 50 ms steps tells the story, since the file's own
        # level rises steadily with time: it starts at the file's beginning; the seek
        # reaches the level of the file at three quarters (dragging seeks on each move,
        # so it gets there through a few steps); and after the volume drag the file
        # ends at half its final level.
        step = RATE // 20
        levels = [envelope(left, i) for i in range(first, last_sound(left) - step, step)]
        self.assertAlmostEqual(levels[1], amplitude_at(0.075), delta=0.02)
        self.assertAlmostEqual(envelope(right, first + step), amplitude_at(0.075), delta=0.02)
        before_seek = int(1.5 * 20)
        self.assertLess(max(levels[:before_seek]), amplitude_at(2.0))
        self.assertGreater(max(levels), amplitude_at(SECONDS * SEEK_X / OVERVIEW[2]) - 0.03)
        self.assertAlmostEqual(levels[-1], 0.5 * amplitude_at(SECONDS), delta=0.03)
        # And the sound ended with the file.
        last = last_sound(left)
        self.assertLess(abs((last - first) / RATE - (end_time - started)), 1.5)

        # 7. A broken file: the alert, dismissed with OK; the old waveform stays.
        waveform_before = self.waveform_pixels("7-before-error.png")
        app.choose_file(broken)
        alert = wait_for(lambda: app.find_window(ALERT_TITLE), 10, 0.2)
        self.assertTrue(alert, "no alert appeared")
        app.screenshot("7-alert.png", window=alert)
        self.assertTrue(app.dismiss_alert(), "the alert did not close")
        # The program repaints where the alert was once it has gone, a moment later on a
        # slow build: until then the screen still holds the alert's pixels.
        self.assertTrue(wait_for(lambda: self.waveform_pixels("7-after-error.png") > waveform_before * 0.9, 10, 0.2),
                        "the old waveform did not stay")

        # 8. Closing through the window manager: exit code 0, nothing left running.
        self.assertEqual(app.close_window(10), 0, app.output())
        self.assertNotIn("Leaked objects", app.output())
        self.assertIsNone(wait_for(lambda: app.find_window(WINDOW_TITLE), 1))

    def test_quitting_while_playing_stops_the_sound_and_exits_cleanly(self):
        app = self.app
        app.wait_for_window()
        song = os.path.join(self.work, "song.wav")
        make_test_file(song)
        app.choose_file(song)
        self.pulse.start_recording(self.recording)
        app.click(*PLAY)
        time.sleep(2.5)  # playing for a while

        closed_at = time.monotonic()
        self.assertEqual(app.close_window(10), 0, app.output())
        exited_after = time.monotonic() - closed_at
        self.assertLess(exited_after, 5.0)
        self.assertNotIn("Leaked objects", app.output())
        self.assertTrue(self.pulse.wait_for_sound_to_end(10), "the sound did not end")
        self.pulse.stop_recording()

        left, _ = read_float_wav(self.recording)
        sound = [i for i, v in enumerate(left) if abs(v) > 1e-3]
        self.assertTrue(sound, "nothing was played")
        # The sample after the last one above the threshold may still be the tone's own, at
        # its zero crossing (0.0008 was); from the next one on, nothing may sound.
        self.assertEqual(max(abs(v) for v in left[sound[-1] + 2 + self.CONVERSION_TAIL:] or [0.0]), 0.0)
        # The sound stopped, with the program, before the end of the file.
        self.assertLess((sound[-1] - sound[0]) / RATE, SECONDS - 2.0)


class PipeWirePlaybackTest(PlaybackTest):
    SOUND_SERVER = PipeWireServer
    # Its 48 kHz sink is recorded at 44.1 kHz: the server's converter rings for 20 samples
    # after a cut, decaying from 7e-4.
    CONVERSION_TAIL = 32


if __name__ == "__main__":
    unittest.main()
