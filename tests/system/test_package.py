"""The Debian package, as a user gets it: built and checked by scripts/package
(desktop-file-validate, appstreamcli, lintian), installed with apt, started from its
desktop entry's Exec line on a virtual display, closed, and removed again."""

import configparser
import os
import shlex
import shutil
import subprocess
import unittest

from lumetra_session import VirtualDisplay, WINDOW_TITLE, temp_folder, wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP_ID = "example.lumetra.Lumetra"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class PackageTest(unittest.TestCase):
    def setUp(self):
        self.display = None
        self.process = None
        self.env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

    def tearDown(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)
        if self.display is not None:
            self.display.close()
        # Removed again whatever happened above.
        subprocess.run(["apt-get", "remove", "-y", "-qq", "lumetra"], env=self.env, capture_output=True)

    def test_the_package_installs_starts_from_its_menu_entry_and_removes(self):
        # The validators' scratch files go to the test's own folder, removed with it.
        built = subprocess.run([os.path.join(ROOT, "scripts", "package")], capture_output=True, text=True,
                               timeout=1200, env=dict(os.environ, TMPDIR=temp_folder(self, "lumetra-package-")))
        self.assertEqual(built.returncode, 0, built.stderr[-3000:])  # the three validators passed
        deb = built.stdout.strip().splitlines()[-1]

        installed = subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", deb],
                                   env=self.env, capture_output=True, text=True, timeout=600)
        self.assertEqual(installed.returncode, 0, installed.stderr)

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(f"/usr/share/applications/{APP_ID}.desktop")
        desktop = entry["Desktop Entry"]
        self.assertEqual(desktop["Categories"], "AudioVideo;Audio;Player;")
        self.assertNotIn("MimeType", desktop)  # it opens no file from the command line
        # The licence travels with the program: the full AGPL text in Debian's copyright file.
        with open("/usr/share/doc/lumetra/copyright") as f:
            copyright_file = f.read()
        self.assertIn("License: AGPL-3+", copyright_file)
        self.assertIn("GNU AFFERO GENERAL PUBLIC LICENSE", copyright_file)
        with open(f"/usr/share/metainfo/{APP_ID}.metainfo.xml") as f:
            self.assertIn("<project_license>AGPL-3.0-or-later</project_license>", f.read())
        self.assertTrue(os.path.exists(f"/usr/share/metainfo/{APP_ID}.metainfo.xml"))
        self.assertTrue(os.path.exists(f"/usr/share/icons/hicolor/scalable/apps/{desktop['Icon']}.svg"))
        for size in ICON_SIZES:
            self.assertTrue(os.path.exists(f"/usr/share/icons/hicolor/{size}x{size}/apps/{desktop['Icon']}.png"))
        command = shlex.split(desktop["Exec"])
        self.assertEqual(shutil.which(command[0]), "/usr/bin/lumetra")

        # Started as a menu would start it: the entry's Exec line, on a display.
        self.display = VirtualDisplay()
        home = temp_folder(self, "lumetra-installed-")
        env = dict(self.display.env, HOME=home, XDG_RUNTIME_DIR=home)
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        window = wait_for(lambda: self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                                   f"^{WINDOW_TITLE}$").stdout.split(), 30, 0.2)
        self.assertTrue(window, "the installed program showed no window")
        # The window's class is the one the entry names, so desktops match the two.
        wm_class = self.display.run("xprop", "-id", window[-1], "WM_CLASS").stdout
        self.assertIn(f'"{desktop["StartupWMClass"]}"', wm_class)

        self.display.run("wmctrl", "-i", "-c", window[-1])
        self.assertEqual(self.process.wait(15), 0)

        removed = subprocess.run(["apt-get", "remove", "-y", "-qq", "lumetra"], env=self.env, capture_output=True,
                                 text=True)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertFalse(os.path.exists("/usr/bin/lumetra"))


if __name__ == "__main__":
    unittest.main()
