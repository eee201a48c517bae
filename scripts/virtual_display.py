"""A virtual display as a desktop has one: an X server on a free display number (Xvfb, or
Xorg's dummy driver at 60 Hz), openbox as window manager, and an XSETTINGS daemon
(xsettingsd) naming a theme and a scale. Without a window manager JUCE's windows get no
frame and its alerts never close; without XSETTINGS JUCE forks gsettings for every
window it makes. The one way the scripts and the tests start a display.

As a program: runs a command on a display of its own and stops the display after it.
    virtual_display.py [--scale N] [--60hz] [--quiet] -- COMMAND [ARGS...]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time


def wait_for(condition, timeout, interval=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(interval)
    return condition()


def read_reported_number(fd, timeout):
    """The display number a server writes to fd once it accepts connections; empty if it
    closes the pipe first (it died) or says nothing in time. Closes fd."""
    import select
    text = b""
    end = time.monotonic() + timeout
    try:
        while not text.endswith(b"\n") and time.monotonic() < end:
            if not select.select([fd], [], [], max(0.0, end - time.monotonic()))[0]:
                break
            chunk = os.read(fd, 16)
            if not chunk:
                break
            text += chunk
    finally:
        os.close(fd)
    return text.decode(errors="replace").strip()


XORG_DUMMY_60HZ = """
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
    Modeline "1280x800_60.00" 83.46 1280 1344 1480 1680 800 801 804 828 -HSync +Vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1280x800_60.00"
    EndSubSection
EndSection
"""


class VirtualDisplay:
    """An X server on a free display number, with openbox as window manager and an
    XSETTINGS daemon naming a theme and a scale."""

    def __init__(self, width=1280, height=800, refresh_60hz=False, scale=1):
        # The server picks a free display number itself and reports it once it accepts
        # connections (-displayfd): lock files of a server still shutting down, or another
        # test starting one at the same moment, cannot mislead it. openbox can be slow to
        # start on a busy machine: that is waited for, not assumed.
        # refresh_60hz: Xorg's dummy driver with a 60 Hz mode, as a desktop screen
        # reports it (Xvfb reports no refresh rate); for CPU figures.
        self.scale = scale
        self.folder = tempfile.mkdtemp(prefix="lumetra-display-")
        self.xvfb = self.wm = self.settings = None
        self.settings_file = os.path.join(self.folder, "xsettings.conf")
        with open(self.settings_file, "w") as f:
            f.write(f'Net/ThemeName "Adwaita"\nGdk/WindowScalingFactor {scale}\n')
        try:
            self._start(width, height, refresh_60hz)
        except BaseException:
            self.close()  # nothing of a display that failed to start is left running
            raise

    def _start(self, width, height, refresh_60hz):
        for _ in range(3):
            read_end, write_end = os.pipe()
            if refresh_60hz:
                self.config = os.path.join(self.folder, "xorg.conf")
                with open(self.config, "w") as f:
                    f.write(XORG_DUMMY_60HZ)
                command = ["Xorg", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-config",
                           self.config, "-logfile", self.config + ".log"]
            else:
                command = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                           "-nolisten", "tcp"]
            self.xvfb = subprocess.Popen(command, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            os.close(write_end)
            number = read_reported_number(read_end, 60)
            if number.isdigit() and self.xvfb.poll() is None:
                self.number = int(number)
                self.name = f":{number}"
                self.env = dict(os.environ, DISPLAY=self.name)
                self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                if wait_for(self.has_window_manager, 30) and self.xvfb.poll() is None:
                    self.settings = subprocess.Popen(["xsettingsd", "-c", self.settings_file], env=self.env,
                                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    if wait_for(self.has_settings, 30) and self.xvfb.poll() is None:
                        return
            self.stop_servers()
        raise RuntimeError("no virtual display with a window manager could be started")

    def has_settings(self):
        """The XSETTINGS daemon owns its selection: programs started now read its settings."""
        import Xlib.display
        display = Xlib.display.Display(self.name)
        try:
            return display.get_selection_owner(display.intern_atom("_XSETTINGS_S0")) != 0
        finally:
            display.close()

    def has_window_manager(self):
        result = self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        return result.returncode == 0 and "window id" in result.stdout

    def run(self, *args, timeout=30):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout)

    def stop_servers(self):
        for process in (self.settings, self.wm, self.xvfb):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(5)
        self.settings = self.wm = self.xvfb = None

    def close(self):
        self.stop_servers()
        shutil.rmtree(self.folder, ignore_errors=True)


def main(arguments):
    scale, refresh_60hz, quiet = 1, False, False
    while arguments and arguments[0] != "--":
        option = arguments.pop(0)
        if option == "--scale":
            scale = int(arguments.pop(0))
        elif option == "--60hz":
            refresh_60hz = True
        elif option == "--quiet":
            quiet = True
        else:
            print(__doc__, file=sys.stderr)
            return 2
    command = arguments[1:]
    if not command:
        print(__doc__, file=sys.stderr)
        return 2

    display = VirtualDisplay(2560 if scale > 1 else 1280, 1600 if scale > 1 else 800, refresh_60hz, scale)
    try:
        if not quiet:
            print(f"virtual display {display.name}; to look at it: DISPLAY={display.name} import -window root shot.png",
                  file=sys.stderr, flush=True)
        return subprocess.run(command, env=display.env).returncode
    except KeyboardInterrupt:
        return 130
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
