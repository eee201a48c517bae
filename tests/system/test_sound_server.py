"""The program against a sound server that does not answer: a socket at the server's
address that accepts connections and never replies, as a hung or overloaded server
leaves it. The window must come at once and be usable, the program silent until a
server answers, then heard without a restart."""

import os
import socket
import threading
import time
import unittest

from lumetra_session import (CHOOSER_TITLE, PLAY, LumetraApp, PulseServer, VirtualDisplay, artifacts_dir,
                             read_float_wav, temp_folder, wait_for, write_wav)


class HungServer:
    """Listens where a PulseAudio server would, accepts every connection and reads what
    it is sent, but never says a word."""

    def __init__(self, path):
        self.path = path
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.accepted = []
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            conn.setblocking(False)
            self.accepted.append(conn)
            # Drain what the clients send, so they never block on a full socket.
            for c in list(self.accepted):
                try:
                    c.recv(65536)
                except OSError:
                    pass

    def close(self):
        self.running = False
        self.thread.join(5)
        for c in self.accepted:
            c.close()
        self.sock.close()
        os.unlink(self.path)


class HungSoundServerTest(unittest.TestCase):
    def setUp(self):
        self.artifacts = artifacts_dir(".".join(self.id().split(".")[-2:]))
        self.work = temp_folder(self, "lumetra-hung-")
        self.home = os.path.join(self.work, "home")
        self.display = VirtualDisplay()
        self.hung = HungServer(os.path.join(self.home, "run", "pulse", "native"))
        self.app = self.pulse = None

    def tearDown(self):
        if self.app:
            self.app.kill()
        if self.hung:
            self.hung.close()
        if self.pulse:
            self.pulse.close()
        self.display.close()

    def test_the_window_comes_at_once_and_sound_once_the_server_answers(self):
        tone = os.path.join(self.work, "tone.wav")
        import math
        write_wav(tone, [(0.5 * math.sin(2 * math.pi * 440 * i / 44100),) * 2 for i in range(44100 * 20)])

        # The same start with no server at all, for the machine's (and the build's) own
        # start-up time: the silent server adds the probe's half second. The margin is
        # for a sanitizer build sharing the machine with other tests; before, the window
        # was not painted within 20 s.
        quiet_home = temp_folder(self, "lumetra-no-server-")
        started = time.monotonic()
        self.app = LumetraApp(self.display, quiet_home, artifacts=self.artifacts)
        self.app.wait_for_window()
        baseline = time.monotonic() - started
        self.assertEqual(self.app.close_window(10), 0, self.app.output())

        started = time.monotonic()
        self.app = LumetraApp(self.display, self.home, artifacts=self.artifacts)
        self.app.wait_for_window()
        shown = time.monotonic() - started
        print(f"window painted {shown * 1000:.0f} ms after start with the server silent, "
              f"{baseline * 1000:.0f} ms with no server")
        self.assertLess(shown, baseline + 2.0, "the window waited for the silent server")
        self.assertTrue(self.hung.accepted, "the program never tried the server")

        # Usable: Load File opens the chooser at once, and a file loads while the server
        # still says nothing.
        opened = time.monotonic()
        self.app.choose_file(tone)
        print(f"Load File to chooser closed: {(time.monotonic() - opened) * 1000:.0f} ms")
        self.app.click(*PLAY)
        self.app.screenshot("playing-silent.png")
        self.assertIsNone(self.app.process.poll(), self.app.output())

        # The server comes to life at the same address: the sound follows, no restart.
        self.hung.close()
        self.hung = None
        self.pulse = PulseServer(self.home)
        recording = os.path.join(self.artifacts, "after-the-server-answered.wav")
        self.pulse.start_recording(recording)

        def peak():
            return max((abs(v) for v in read_float_wav(recording)[0]), default=0.0)
        self.assertTrue(wait_for(lambda: peak() > 0.4, 15, 0.5), "no sound once the server answered")
        self.pulse.stop_recording()

        self.assertEqual(self.app.close_window(10), 0, self.app.output())
        self.assertNotIn("Leaked objects", self.app.output())


if __name__ == "__main__":
    unittest.main()
