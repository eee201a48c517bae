"""Files that block, are huge, or fail while they play, tried through the real window as
an unlucky user would: a FIFO, storage where every read takes 200 ms (an LD_PRELOAD shim),
a 128 GB sparse RF64 and a file cut short while it plays. The window must go on painting
and answering whatever the file does."""

import math
import os
import struct
import subprocess
import time

from lumetra_session import (ALERT_TITLE, OVERVIEW, PLAY, WAVEFORM_GREY, LumetraApp, PixelWatcher, SessionTest,
                             TimedRecording, wait_for, write_wav)

RATE = 44100

# Where the Volume slider's track is (its text box is left of it), and its thumb's blue.
VOLUME_TRACK_Y = 300
def is_thumb(rgb):
    r, g, b = rgb
    return b > 150 and r < 120

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Every read of a file whose path holds $LUMETRA_SLOW_PATH takes $LUMETRA_SLOW_MS. */
static int slow(int fd)
{
    const char* part = getenv("LUMETRA_SLOW_PATH");
    char link[64], path[4096];
    if (part == NULL)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = 0;
    return strstr(path, part) != NULL;
}

static void nap(void)
{
    const char* ms = getenv("LUMETRA_SLOW_MS");
    long m = ms ? atol(ms) : 200;
    struct timespec t = { m / 1000, (m % 1000) * 1000000L };
    nanosleep(&t, NULL);
}

ssize_t read(int fd, void* buf, size_t n)
{
    static ssize_t (*real)(int, void*, size_t);
    if (!real)
        real = dlsym(RTLD_NEXT, "read");
    if (slow(fd))
        nap();
    return real(fd, buf, n);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at)
{
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real)
        real = dlsym(RTLD_NEXT, "pread64");
    if (slow(fd))
        nap();
    return real(fd, buf, n, at);
}
"""


def tone(path, seconds, level=0.5):
    write_wav(path, [(level * math.sin(2 * math.pi * 440 * i / RATE),) * 2 for i in range(int(RATE * seconds))])


def sparse_rf64(path, size, seconds):
    """A real RF64 header claiming `size` bytes, a few seconds of tone, then a hole."""
    audio = b"".join(struct.pack("<hh", v, v) for v in
                     (int(16000 * math.sin(2 * math.pi * 440 * i / RATE)) for i in range(int(RATE * seconds))))
    header_size = 12 + 36 + 24 + 8
    data_size = size - header_size
    header = (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE"
              + b"ds64" + struct.pack("<IQQQI", 28, size - 8, data_size, data_size // 4, 0)
              + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
              + b"data" + struct.pack("<I", 0xFFFFFFFF))
    assert len(header) == header_size
    with open(path, "wb") as f:
        f.write(header + audio)
    os.truncate(path, size)


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def built_with_address_sanitizer(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


class HostileFilesTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.slider_x = 150

    def start_app(self, extra_env=None):
        self.app.kill()
        self.app = LumetraApp(self.display, self.pulse.home, artifacts=self.artifacts, extra_env=extra_env)
        self.app.wait_for_window()

    def waveform_pixels(self, name):
        return self.app.colours_in(self.app.screenshot(name), OVERVIEW).get(WAVEFORM_GREY, 0)

    def answers_a_click_within(self, seconds):
        """Clicks the Volume slider's track somewhere new; True if its thumb is drawn there
        within `seconds`."""
        self.slider_x = 250 if self.slider_x == 150 else 150
        watcher = PixelWatcher(self.display, self.app.window, self.slider_x, VOLUME_TRACK_Y, is_lit=is_thumb)
        try:
            time.sleep(0.05)
            clicked = time.monotonic()
            self.app.click(self.slider_x, VOLUME_TRACK_Y)
            wait_for(lambda: watcher.first_change(True, clicked), 2, 0.01)
            drawn = watcher.first_change(True, clicked)
        finally:
            watcher.stop()
        return drawn is not None and drawn - clicked <= seconds, drawn and drawn - clicked

    def test_a_fifo_and_slow_storage_never_freeze_the_window(self):
        shim_c, shim = os.path.join(self.work, "slow.c"), os.path.join(self.work, "slow.so")
        with open(shim_c, "w") as f:
            f.write(SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, shim_c, "-ldl"], check=True)
        # A sanitizer build wants its runtime first; the shim only wraps two calls.
        asan = (os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        self.start_app({"LD_PRELOAD": shim, "LUMETRA_SLOW_PATH": "slow-", "LUMETRA_SLOW_MS": "200",
                        "ASAN_OPTIONS": asan})
        app = self.app
        song = os.path.join(self.work, "song.wav")
        tone(song, 10)
        fifo = os.path.join(self.work, "fifo.wav")
        os.mkfifo(fifo)
        slow = os.path.join(self.work, "slow-song.wav")
        tone(slow, 1)

        app.choose_file(song)
        self.assertTrue(wait_for(lambda: self.waveform_pixels("1-loaded.png") > 20000, 15, 0.3))
        app.click(*PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1), "Play did not start")

        # A FIFO: the tone stops, and the alert comes at once, nothing waiting for a writer.
        chose = time.monotonic()
        app.choose_file(fifo)
        self.assertTrue(wait_for(lambda: app.find_window(ALERT_TITLE), 5, 0.05), "no alert for the FIFO")
        self.assertLess(time.monotonic() - chose, 5)
        app.screenshot("2-fifo-alert.png")
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 3, 0.1))
        self.assertTrue(app.dismiss_alert())
        answered, after = self.answers_a_click_within(0.1)
        self.assertTrue(answered, f"after the FIFO, a click was drawn after {after} s")

        # Slow storage: the chooser goes at once, and the window answers while it opens.
        chose = time.monotonic()
        app.choose_file(slow)
        self.assertLess(time.monotonic() - chose, 8, "the chooser waited for the slow file")
        answered, after = self.answers_a_click_within(0.1)
        self.assertTrue(answered, f"while the slow file opened, a click was drawn after {after} s")
        self.assertTrue(wait_for(lambda: self.waveform_pixels("3-slow-loaded.png") > 10000, 120, 0.5),
                        "the slow file never loaded")

        # Another choice, then closing, while a slow open is under way: both at once.
        app.choose_file(song)
        self.assertTrue(wait_for(lambda: self.waveform_pixels("4-reloaded.png") > 20000, 15, 0.3),
                        "a second Load File did not load")
        self.assertEqual(app.close_window(), 0, "the window did not close")

    def test_a_file_cut_short_while_it_plays_stops_as_at_its_end(self):
        app = self.app
        app.wait_for_window()
        cut = os.path.join(self.work, "cut.wav")
        tone(cut, 20)

        # A file cut to 50 kB while it plays: the Play face, as at its end.
        app.choose_file(cut)
        self.assertTrue(wait_for(lambda: self.waveform_pixels("2-cut-loaded.png") > 20000, 15, 0.3))
        app.click(*PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.ORANGE), 5, 0.1))
        time.sleep(2.0)
        os.truncate(cut, 50000)
        cut_at = time.monotonic()
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 3, 0.05), "the cut file kept its Stop face")
        self.assertLess(time.monotonic() - cut_at, 2.0)
        app.screenshot("3-cut-stopped.png")

        # A later Play reads what the file holds now, and ends by itself again.
        app.click(*PLAY)
        self.assertTrue(wait_for(lambda: self.face_is(self.GREEN), 3, 0.05))
        self.assertEqual(app.close_window(), 0)

    def test_a_huge_sparse_file_plays_at_once_in_bounded_memory(self):
        app = self.app
        app.wait_for_window()
        huge = os.path.join(self.work, "huge.wav")
        sparse_rf64(huge, 128 << 30, 3.0)

        # The overview reads its 128 GB behind the playback; the program stays small.
        app.choose_file(huge)
        self.assertTrue(wait_for(lambda: self.waveform_pixels("1-huge-loaded.png") > 30, 15, 0.3))  # three seconds of eight days: a line
        recording = TimedRecording(self.pulse, RATE)
        try:
            clicked = time.monotonic()
            app.click(*PLAY)
            peak = 0.0
            while time.monotonic() < clicked + 5:
                peak = max(peak, resident_mb(app.process.pid))
                time.sleep(0.1)
        finally:
            recording.stop()
        app.screenshot("2-huge-playing.png")
        # AddressSanitizer keeps freed memory in quarantine (a quarter of a gigabyte):
        # the budget holds for the program as built without it.
        if not built_with_address_sanitizer(app.binary):
            self.assertLessEqual(peak, 64.0, f"{peak:.1f} MB while the 128 GB file played")

        left = recording.left()
        first = next((i for i, v in enumerate(left) if abs(v) > 0.05), None)
        self.assertIsNotNone(first, "the huge file's tone was not heard")
        heard = recording.time_of(first) - clicked
        self.assertLess(heard, 0.25, f"Play was heard after {heard:.3f} s")
        # No gap in its three seconds of tone: never 5 ms without sound.
        quiet = 0
        for i, v in enumerate(left[first:first + int(2.5 * RATE)]):
            quiet = quiet + 1 if abs(v) < 0.01 else 0
            self.assertLess(quiet, RATE // 200, f"a gap in the tone {i / RATE:.3f} s after it began")
