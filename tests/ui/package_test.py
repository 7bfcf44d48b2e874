#!/usr/bin/python3
"""The Debian package, unpacked with dpkg-deb -x into a temporary folder, runs from there: the
command line answers --version and the desktop mode opens its home page under Xvfb."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BIN_DIR, DesktopSession  # noqa: E402


class PackageTest(unittest.TestCase):
    def setUp(self):
        debs = sorted(glob.glob(os.path.join(BIN_DIR, "halvorine-update-tool_*.deb")), key=os.path.getmtime)
        self.assertTrue(debs, "no package in the build folder")
        self.root = tempfile.TemporaryDirectory(prefix="hv_unpacked_")
        subprocess.run(["dpkg-deb", "-x", debs[-1], self.root.name], check=True)
        self.tool = os.path.join(self.root.name, "usr", "bin", "halvorine_update_tool")

    def tearDown(self):
        self.root.cleanup()

    def test_holds_the_desktop_entry_and_icon(self):
        share = os.path.join(self.root.name, "usr", "share")
        with open(os.path.join(share, "applications", "halvorine-update-tool.desktop")) as entry:
            text = entry.read()
        self.assertIn("Exec=halvorine_update_tool\n", text)
        self.assertIn("Icon=halvorine-update-tool\n", text)
        self.assertTrue(os.path.isfile(os.path.join(share, "icons", "hicolor", "256x256", "apps",
                                                    "halvorine-update-tool.png")))

    def test_version_and_home_page_from_the_unpacked_folder(self):
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root.name, "data"))
        version = subprocess.run([self.tool, "--version"], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertIn("1.0.0", version.stdout)

        session = DesktopSession()
        self.addCleanup(session.close)
        session.start_app({"HALVORINE_RELEASE_URL": "https://127.0.0.1:9/", "HALVORINE_SERIAL_PORTS": ""},
                          tool=self.tool)
        session.wait_control("label", "UPDATE TOOL", 30)
        session.wait_control("push button", "Scan for devices")
        # It runs the packaged module and core library, not the ones in the build folder.
        maps = open(f"/proc/{session.app.pid}/maps").read()
        packaged = os.path.join(self.root.name, "usr", "lib", "halvorine-update-tool", "bin")
        for library in ("libhalvorine_desktop.so", "libhalvorine_core.so"):
            self.assertIn(os.path.join(packaged, library) + "\n", maps)
        self.assertNotIn(os.path.join(BIN_DIR, "src", "app"), maps)


if __name__ == "__main__":
    unittest.main(verbosity=2)
