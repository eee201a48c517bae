"""Files whose codec another reader might mistake: an IMA ADPCM WAV at 22.05 kHz and
an IMA4 AIFF-C at 32 kHz, chosen in the real program, play their 1 kHz tone at its
pitch, for their length, within full scale; random bytes named .wav give the alert.
FFmpeg's libraries are opened only for a file that needs them."""

import math
import os
import subprocess
import time
import unittest

from lumetra_session import ALERT_TITLE, PLAY, SessionTest, read_float_wav, wait_for

RATE = 44100
SECONDS = 2.0


def amplitude_at(samples, start, frequency, n=22050):
    """The amplitude of a sine of the given frequency in n samples of a recording."""
    re = im = 0.0
    for i in range(n):
        phase = 2 * math.pi * frequency * i / RATE
        re += samples[start + i] * math.sin(phase)
        im += samples[start + i] * math.cos(phase)
    return math.hypot(re, im) * 2 / n


class CodecTest(SessionTest):
    def encode(self, name, rate, codec, container):
        source, path = os.path.join(self.work, f"{name}-source.wav"), os.path.join(self.work, name)
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", "2", "-b", "16", source, "synth", str(SECONDS), "sine", "1000",
                        "gain", "-6"], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-c:a", codec, "-f", container, path], check=True)
        return path

    def play_and_record(self, path, label):
        app = self.app
        app.choose_file(path)
        recording = os.path.join(self.artifacts, f"{label}.wav")
        self.pulse.start_recording(recording)
        app.click(*PLAY)
        self.assertTrue(self.pulse.wait_for_sound_to_end(SECONDS + 20), f"{label}: the sound never ended")
        self.pulse.stop_recording()
        left, _ = read_float_wav(recording)
        return left

    def test_adpcm_files_play_at_their_rate_and_random_bytes_give_the_alert(self):
        self.app.wait_for_window()
        for label, rate, codec, container in (("ima-adpcm.wav", 22050, "adpcm_ima_wav", "wav"),
                                              ("ima4.aiff", 32000, "adpcm_ima_qt", "aiff")):
            left = self.play_and_record(self.encode(label, rate, codec, container), label)
            heard = [i for i, v in enumerate(left) if abs(v) > 0.05]
            self.assertTrue(heard, f"{label}: nothing was played")
            self.assertAlmostEqual((heard[-1] - heard[0]) / RATE, SECONDS, delta=0.1, msg=label)
            start = heard[0] + RATE // 4
            self.assertAlmostEqual(amplitude_at(left, start, 1000.0), 0.5, delta=0.05, msg=label)
            self.assertLess(amplitude_at(left, start, 2000.0), 0.02, msg=label)
            self.assertLessEqual(max(abs(v) for v in left), 1.0, msg=label)

        noise = os.path.join(self.work, "noise.wav")
        with open(noise, "wb") as f:
            f.write(os.urandom(64 * 1024))
        self.app.choose_file(noise)
        self.assertTrue(wait_for(lambda: self.app.find_window(ALERT_TITLE), 10, 0.2), "no alert appeared")
        self.assertTrue(self.app.dismiss_alert(), "the alert did not close")
        self.assertEqual(self.app.close_window(10), 0, self.app.output())

    def test_ffmpeg_is_opened_only_once_a_file_needs_it(self):
        """FFmpeg's libraries (and the hundred libraries libavcodec brings) are not mapped
        while the program starts and plays a PCM WAV; a WAV of MPEG layer II, which only
        the catch-all decodes, opens them and plays."""
        app = self.app
        app.wait_for_window()

        def ffmpeg_mapped():
            with open(f"/proc/{app.process.pid}/maps") as maps:
                return any("/libavcodec.so" in line for line in maps)

        self.assertFalse(ffmpeg_mapped(), "mapped at start")
        pcm = os.path.join(self.work, "pcm.wav")
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", pcm, "synth", "1", "sine", "1000"],
                       check=True)
        self.assertTrue(any(abs(v) > 0.05 for v in self.play_and_record(pcm, "pcm.wav")), "the PCM file was not played")
        self.assertFalse(ffmpeg_mapped(), "mapped for a file another reader takes")

        left = self.play_and_record(self.encode("layer2.wav", RATE, "mp2", "wav"), "layer2.wav")
        self.assertTrue(ffmpeg_mapped(), "not mapped for the file that needs it")
        heard = [i for i, v in enumerate(left) if abs(v) > 0.05]
        self.assertTrue(heard, "the layer II file was not played")
        self.assertAlmostEqual(amplitude_at(left, heard[0] + RATE // 4, 1000.0), 0.5, delta=0.05)
        self.assertEqual(app.close_window(10), 0, app.output())


if __name__ == "__main__":
    unittest.main()
