"""The overview's spectrogram, through the real window: a FLAC made from an MP3 of pink
noise shows the encoder's cut-off as a black band above it; a 10-minute file of noise
with a 50 Hz hum plays at once while its spectrogram fills, without a gap even when it is
computed again under load, and shows the hum as a line of its own on the logarithmic axis; a drag across the spectrogram seeks;
and Waveform brings the waveform back; the spectrum's scrolling spectrogram shows the
hum too. The screenshots are the README's."""

import math
import os
import re
import subprocess
import time

from lumetra_session import (OVERVIEW, SPECTRUM, SessionTest, TimedRecording, load_is_up, silent_windows, start_load,
                             wait_for)
from test_output_timing import PLAY_LIMIT
from test_hover_readout import AWAY
from test_spectrum_options import LOGARITHMIC, SpectrumWatching

RATE = 44100
OVERVIEW_MENU_POINT = (OVERVIEW[0] + 300, OVERVIEW[1] + 60)
WAVEFORM, SPECTROGRAM = 1, 2  # the overview's menu
SCROLLING_SPECTROGRAM, BOTH_CHANNELS = 22, 9  # the spectrum's menu
LEFT_OF_THE_SCALE = range(10, 500)  # columns clear of the colour scale in the top right


def sox(*arguments):
    subprocess.run(["sox", *arguments], check=True)


class OverviewSpectrogramTest(SpectrumWatching, SessionTest):
    def overview_rows(self, shot):
        return self.app.grey_rows(shot, OVERVIEW)

    def complete(self, name):
        """A screenshot once the spectrogram reaches the overview's right edge."""
        def done():
            rows = self.overview_rows(self.app.screenshot(name))
            return any(row[OVERVIEW[2] - 3] > 10 for row in rows[40:])
        self.assertTrue(wait_for(done, 60, 0.2), "the spectrogram never reached the right edge")
        return self.app.screenshot(name)

    def row_grey(self, rows, hz, logarithmic):
        """The mean grey level of the overview's row at a frequency."""
        height = OVERVIEW[3]
        position = math.log(hz / 20.0) / math.log(1000.0) if logarithmic else hz / 20000.0
        row = rows[min(height - 1, max(0, int(round(height - 1 - position * height))))]
        return sum(row[x] for x in LEFT_OF_THE_SCALE) / len(LEFT_OF_THE_SCALE)

    def test_a_transcode_a_hum_and_a_long_file_played_while_its_spectrogram_fills(self):
        app = self.app
        app.wait_for_window()
        work = self.work
        pink, mp3, transcode = (os.path.join(work, n) for n in ("pink.wav", "pink.mp3", "transcode.flac"))
        sox("-n", "-r", str(RATE), "-c", "2", "-b", "16", pink, "synth", "30", "pinknoise", "gain", "-6")
        subprocess.run(["lame", "--quiet", "-b", "128", pink, mp3], check=True)
        sox(mp3, transcode)

        app.choose_file(transcode)
        self.choose_from_menu(SPECTROGRAM, point=OVERVIEW_MENU_POINT)
        rows = self.overview_rows(self.complete("transcode.png"))
        above, below = self.row_grey(rows, 18500, False), self.row_grey(rows, 8000, False)
        print(f"transcode: grey {above:.0f} at 18.5 kHz, {below:.0f} at 8 kHz")
        self.assertLess(above, 15, "the MP3's cut-off is not black above it")
        self.assertGreater(below, 60)

        # Ten minutes of pink noise and a 50 Hz hum, played at once on the logarithmic axis.
        long = os.path.join(work, "hum.flac")
        sox("-n", "-r", str(RATE), "-c", "2", "-b", "16", long, "synth", "600", "pinknoise", "synth", "600", "sine",
            "mix", "50", "gain", "-12")
        self.choose_from_menu(LOGARITHMIC)
        recording = TimedRecording(self.pulse, RATE)
        try:
            app.choose_file(long)
            play = time.monotonic()
            app.click(*self.PLAY)
            time.sleep(3.0)
            filling = app.screenshot("hum-filling.png")
        finally:
            recording.stop()
        samples = recording.left()
        first = next((i for i, v in enumerate(samples) if abs(v) > 1e-3), None)
        self.assertIsNotNone(first, "nothing was heard")
        heard = recording.time_of(first) - play
        print(f"heard {1000 * heard:.0f} ms after Play while the spectrogram filled")
        self.assertLess(heard, PLAY_LIMIT)
        self.assertEqual(silent_windows(samples[first:]), [], "the sound broke while the spectrogram filled")
        partly = self.overview_rows(filling)
        print("filled by 3 s:", sum(1 for x in range(OVERVIEW[2]) if any(r[x] > 10 for r in partly[60:])), "columns")

        # Under load (the under-load test's), the spectrogram computed again for both
        # channels while the sound plays on: not a 10-ms window of it silent.
        load = start_load(12)
        self.addCleanup(lambda: load.poll() is None and (load.kill(), load.wait(10)))
        self.assertTrue(wait_for(lambda: load_is_up(load), 10, 0.05), "the load did not start")
        recording = TimedRecording(self.pulse, RATE)
        try:
            self.choose_from_menu(BOTH_CHANNELS)
            computing = time.monotonic()
            time.sleep(5.0)
        finally:
            recording.stop()
        load.wait(30)
        samples = recording.left()
        start = recording.frame_at(computing)
        self.assertGreater(len(samples) - start, RATE * 4, "the recording is too short")
        gaps = silent_windows(samples[start:])
        self.assertEqual(gaps, [], f"silent 10-ms windows under load while the spectrogram was computed: {gaps[:10]}")

        rows = self.overview_rows(self.complete("hum.png"))
        hum, under, over = (self.row_grey(rows, hz, True) for hz in (50, 38, 66))
        print(f"hum: grey {hum:.0f} at 50 Hz, {under:.0f} at 38 Hz, {over:.0f} at 66 Hz")
        self.assertGreater(hum, under + 30)
        self.assertGreater(hum, over + 30)

        # A drag across the spectrogram seeks: the position heard, by the readout, is where
        # it ended (400 of 735 pixels of 10 minutes), and the readout reads the hum there.
        app.drag(OVERVIEW[0] + 100, OVERVIEW[1] + 120, OVERVIEW[0] + 400)
        hum_y = OVERVIEW[1] + OVERVIEW[3] - 1 - int(math.log(50 / 20.0) / math.log(1000.0) * OVERVIEW[3])
        self.move_to(OVERVIEW[0] + 400, hum_y)
        name, _ = self.wait_for_readout(r"heard .*, (4[0-9]|5[0-9]) Hz: -[0-9]+ dBFS$")  # xdotool: POSIX classes
        match = re.search(r"heard (\d+):(\d\d\.\d)", name)
        self.assertIsNotNone(match, name)
        heard_at = int(match.group(1)) * 60 + float(match.group(2))
        print(f"after the drag: {name}")
        self.assertAlmostEqual(heard_at, 400 / OVERVIEW[2] * 600, delta=3.0)
        self.move_to(*AWAY)
        self.assertTrue(wait_for(self.no_readout, 5, 0.05))

        # Waveform again: the file's waveform in its light grey, none of the map's colours.
        self.choose_from_menu(WAVEFORM, point=OVERVIEW_MENU_POINT)
        colours = app.colours_in(app.screenshot("waveform-again.png"), OVERVIEW)
        self.assertGreater(colours.get("#D3D3D3", 0), 1000)

        # The scrolling spectrogram in the spectrum's place: the hum's row lit across it
        # once it has scrolled for a few seconds, on the logarithmic axis chosen above.
        self.choose_from_menu(SCROLLING_SPECTROGRAM)
        time.sleep(4.0)
        rows = app.grey_rows(app.screenshot("scrolling.png"), SPECTRUM)
        hum_row = rows[SPECTRUM[3] - 1 - int(math.log(50 / 20.0) / math.log(1000.0) * SPECTRUM[3])]
        newest = [hum_row[x] for x in range(SPECTRUM[2] - 60, SPECTRUM[2] - 5)]
        self.assertGreater(min(newest), 60, "the hum's row is not lit in the newest columns")
        self.assertEqual(app.close_window(10), 0, app.output())
