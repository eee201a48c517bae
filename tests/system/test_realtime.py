"""The output's real-time scheduling as a desktop user gets it: the program runs as an
unprivileged user (setpriv, with no rtprio limit: prlimit --rtprio=0), so SCHED_RR is
refused to it directly. With rtkit on the system bus (a stand-in of the tests' own, on a
private bus, granting as rtkit does) its audio thread gets SCHED_RR from rtkit; without,
it runs at an ordinary priority and must still play. On PulseAudio and PipeWire, each
case plays a tone under load (stress-ng) and moves the Volume, and the figures are
printed; as root, the thread is granted real-time directly (the other system tests).

On PulseAudio every silent window of the program's tone counts against it. On PipeWire,
whose graph drops quanta under load by itself, the program fails when the server's log
says it ran out of the program's sound; the tone's silent windows of its own (a
reference stream, paplay with a longer queue, plays in the other channel) are printed
(see test_under_load)."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from lumetra_session import (PLAY, VOLUME_TEXT_BOX, LumetraApp, PipeWireServer, PulseServer, TimedRecording,
                             VirtualDisplay, load_is_up, read_float_wav, start_load, wait_for)
from test_slider_lag import HEARD_LIMIT, heard_moment, type_value
from test_under_load import silent_window_indices, write_one_sided_tone

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
NOBODY = 65534
RECORDED_SECONDS = 20
SECONDS = 60
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class PrivateSystemBus:
    """A D-Bus daemon of the test's own standing in for the system bus, open to every user."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        self.socket = os.path.join(folder, "system_bus_socket")
        self.address = f"unix:path={self.socket}"
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=self.socket))
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--nopidfile"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(self.socket), 10, 0.05):
            raise RuntimeError("the private bus did not start")
        os.chmod(self.socket, 0o777)
        self.rtkit = None

    def start_rtkit(self, log_path):
        self.rtkit_log = log_path
        with open(log_path, "w") as log:
            self.rtkit = subprocess.Popen([os.path.join(SUPPORT, "rtkit-stand-in")],
                                          env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address),
                                          stdout=log, stderr=subprocess.STDOUT)
        if not wait_for(lambda: "ready" in read_text(log_path), 15, 0.05):
            raise RuntimeError("the rtkit stand-in did not start: " + read_text(log_path))

    def close(self):
        for process in (self.rtkit, self.daemon):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(5)


class SharedPulseServer(PulseServer):
    NATIVE_ARGS = "auth-anonymous=1"


def read_text(path):
    with open(path) as f:
        return f.read()


def audio_thread_policy(pid):
    """The scheduling policy of the program's audio thread (os.SCHED_*, flags included)."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/comm") as comm:
            if comm.read().strip() == "Lumetra audio":
                return os.sched_getscheduler(int(tid))
    return None


class RealtimeAsADesktopUserTest(unittest.TestCase):
    SOUND_SERVER = SharedPulseServer
    SERVER_KIND = "PulseServer"

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="lumetra-rt-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        self.display = VirtualDisplay()
        self.addCleanup(self.display.close)
        self.pulse = self.SOUND_SERVER(os.path.join(self.work, "server"))
        self.addCleanup(self.pulse.close)
        # The user's way in to the server's socket, and nothing more.
        for folder in (self.pulse.home, self.pulse.runtime, os.path.join(self.pulse.runtime, "pulse")):
            os.chmod(folder, 0o711)
        self.bus = PrivateSystemBus(os.path.join(self.work, "bus"))
        self.addCleanup(self.bus.close)
        self.load = None

    def tearDown(self):
        if self.load is not None and self.load.poll() is None:
            self.load.kill()
            self.load.wait(10)

    def start_as_desktop_user(self):
        home = os.path.join(self.work, "user")
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        for path, _, files in os.walk(home):
            os.chown(path, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(path, name), NOBODY, NOBODY)
        # A copy the user can reach, wherever the build tree lives.
        binary = os.path.join(self.work, "Lumetra")
        shutil.copy2(os.environ["LUMETRA_BINARY"], binary)
        os.chmod(binary, 0o755)
        app = LumetraApp(self.display, home, binary=binary, prefix=["prlimit", "--rtprio=0", "setpriv", f"--reuid={NOBODY}",
                                                     f"--regid={NOBODY}", "--clear-groups", "--"],
                         extra_env={"PULSE_SERVER": "unix:" + os.path.join(self.pulse.runtime, "pulse", "native"),
                                    "DBUS_SYSTEM_BUS_ADDRESS": self.bus.address})
        self.addCleanup(app.kill)
        app.wait_for_window()
        return app

    def own_gaps(self, recording, rate):
        """The program's silent 10-ms windows (its tone is in the left channel), on PipeWire
        those the reference's stream had not at the same time."""
        left, right = read_float_wav(recording)
        self.assertGreater(len(left), rate * (RECORDED_SECONDS - 2), "the recording is too short")
        if not issubclass(self.SOUND_SERVER, PipeWireServer):
            start = next((i for i, v in enumerate(left) if abs(v) > 1e-3), None)
            self.assertIsNotNone(start, "the tone was never heard")
            return len(silent_window_indices(left, start, rate))
        starts = [next((i for i, v in enumerate(channel) if abs(v) > 1e-3), None) for channel in (left, right)]
        self.assertNotIn(None, starts, "a channel stayed silent")
        ours, servers = (silent_window_indices(channel, max(starts), rate) for channel in (left, right))
        return len([k for k in ours if not servers & {k - 1, k, k + 1}])

    def play_under_load(self, app, name):
        rate = self.pulse.RATE
        tone, reference = os.path.join(self.work, "left.wav"), os.path.join(self.work, "right.wav")
        write_one_sided_tone(tone, SECONDS, rate, 0)
        os.chmod(tone, 0o644)
        app.choose_file(tone)
        if issubclass(self.SOUND_SERVER, PipeWireServer):
            write_one_sided_tone(reference, SECONDS + 10, rate, 1)
            player = subprocess.Popen(["paplay", "--latency-msec=1000", reference], env=self.pulse.env)
            self.addCleanup(lambda: player.poll() is None and (player.kill(), player.wait(5)))
        app.click(*PLAY)
        self.assertTrue(wait_for(lambda: 'application.name = "Lumetra"' in self.pulse.sink_inputs(), 10, 0.1),
                        "no stream of Lumetra's reached the server: " + app.output())
        time.sleep(1.5)

        # The Volume's change, heard at once however the thread is scheduled.
        timed = TimedRecording(self.pulse, rate)
        try:
            type_value(app, VOLUME_TEXT_BOX, "10")
            pressed = time.monotonic()
            app.key("Return")
            time.sleep(1.0)
            moment = heard_moment(timed, pressed)
        finally:
            timed.stop()
        self.assertIsNotNone(moment, "the Volume's change was never heard")
        type_value(app, VOLUME_TEXT_BOX, "100")
        app.key("Return")
        time.sleep(1.0)

        recording = os.path.join(self.work, f"{name}.wav")
        self.load = start_load(RECORDED_SECONDS + 3)
        self.assertTrue(wait_for(lambda: load_is_up(self.load), 10, 0.05), "the load did not start")
        underflows = self.pulse.underflows()
        self.pulse.start_recording(recording, rate=rate)
        time.sleep(RECORDED_SECONDS)
        self.pulse.stop_recording()
        self.load.wait(30)
        ran_dry = None if underflows is None else self.pulse.underflows() - underflows
        return self.own_gaps(recording, rate), ran_dry, 1000 * (moment - pressed)

    def assert_nothing_of_its_own_fell_silent(self, gaps, ran_dry):
        if ran_dry is None:
            self.assertEqual(gaps, 0)
        else:
            self.assertEqual(ran_dry, 0, f"the server ran out of the program's sound ({gaps} silent windows)")

    def test_rtkit_grants_the_audio_thread_real_time_and_nothing_falls_silent_under_load(self):
        self.bus.start_rtkit(os.path.join(self.work, "rtkit.log"))
        app = self.start_as_desktop_user()
        self.assertTrue(wait_for(lambda: "real-time scheduling from rtkit" in app.output(), 10, 0.1), app.output())
        self.assertEqual(audio_thread_policy(app.process.pid), os.SCHED_RR | os.SCHED_RESET_ON_FORK)
        self.assertIn("granted", read_text(self.bus.rtkit_log))
        gaps, ran_dry, lag = self.play_under_load(app, "rtkit")
        print(f"\n{self.SOUND_SERVER.__name__}, real-time from rtkit: Volume heard after {lag:.0f} ms; {gaps} "
              f"silent 10-ms windows of the program's own in {RECORDED_SECONDS} s under load"
              + ("" if ran_dry is None else f", its queue run dry {ran_dry} times"))
        self.assert_nothing_of_its_own_fell_silent(gaps, ran_dry)
        self.assertLess(lag, 1000 * HEARD_LIMIT[self.SERVER_KIND])
        self.assertEqual(app.close_window(10), 0, app.output())

    def test_refused_real_time_still_plays_under_load(self):
        app = self.start_as_desktop_user()
        self.assertTrue(wait_for(lambda: "no real-time scheduling" in app.output(), 10, 0.1), app.output())
        self.assertEqual(audio_thread_policy(app.process.pid), os.SCHED_OTHER)
        gaps, ran_dry, lag = self.play_under_load(app, "refused")
        print(f"\n{self.SOUND_SERVER.__name__}, real-time refused: Volume heard after {lag:.0f} ms; {gaps} "
              f"silent 10-ms windows of the program's own in {RECORDED_SECONDS} s under load"
              + ("" if ran_dry is None else f", its queue run dry {ran_dry} times"))
        self.assertLess(lag, 1000 * HEARD_LIMIT[self.SERVER_KIND])
        self.assertEqual(app.close_window(10), 0, app.output())


class PipeWireRealtimeAsADesktopUserTest(RealtimeAsADesktopUserTest):
    SOUND_SERVER = PipeWireServer
    SERVER_KIND = "PipeWireServer"


if __name__ == "__main__":
    unittest.main()
