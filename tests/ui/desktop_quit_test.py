#!/usr/bin/python3
"""Quitting the real desktop window while it writes: the window manager's delete request (the
title bar's close, Alt+F4) and SIGTERM during a Basecam controller write from the manual update
dialog and from a product update. The write finishes, the simulator's controller holds the whole
image and runs it, then the process is gone; a close outside a section asks first."""
import hashlib
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BIN_DIR, DesktopSession, manifest, wait_for  # noqa: E402

MKFW = os.path.join(BIN_DIR, "tools", "mkfw", "halvorine_mkfw")
SESSION = None
# The controller's image, small enough and the line slow enough (the bootloader's 115200 baud)
# that its erase, write and read-back take a few seconds.
IMAGE_SIZE = 262080  # the smallest main controller image the image maker makes
PACE = ["--pace-baud", "115200"]


def setUpModule():
    global SESSION
    SESSION = DesktopSession()


def tearDownModule():
    SESSION.close()


class QuitDuringWriteTest(unittest.TestCase):
    def setUp(self):
        self.s = SESSION
        self.addCleanup(SESSION.end_test)

    # -- set-up ---------------------------------------------------------------------------------
    def controller_image(self, version="2.74.0.0"):
        path = os.path.join(self.s.test_dir, "mcu.bin")
        subprocess.run([MKFW, "basecam-mcu", "--version", version, "--size", str(IMAGE_SIZE), "-o", path],
                       check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return path, f.read()

    def start(self, files=None, faults=(), pace=True):
        s = self.s
        served = {"desktop/manifest.json": manifest("1.0.0")}
        served.update(files or {})
        root = s.start_https(served)
        self.record = os.path.join(s.test_dir, "record")
        os.makedirs(self.record)
        self.ports = s.start_devsim("vlt", faults, ["--record", self.record] + (PACE if pace else [])).split(",")
        self.home = os.path.join(s.test_dir, "home")
        os.makedirs(os.path.join(self.home, "Downloads"))
        s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file,
                     "HALVORINE_SERIAL_PORTS": ",".join(self.ports), "TMPDIR": s.test_dir, "HOME": self.home},
                    "[General]\nthemePreference=light\n")
        s.wait_control("label", "UPDATE TOOL", 30)

    def pick(self, path):
        """Opens the manual update dialog and chooses a file in its picker."""
        s = self.s
        s.click_control("push button", "Manual Update")
        s.wait_control("dialog", "Manual Update")
        s.click_control("push button", "Select .bin or .hex file")
        s.click(s.wait_control("text", "File path"))
        subprocess.run(["xdotool", "type", "--delay", "2", path], env=s.env, check=True)
        s.click_control("push button", "Open")
        wait_for("the picker to close", lambda: not s.find_all("text", "File path"), 10)

    def manual_controller_write(self):
        """The manual update dialog writing the controller's image; returns the image."""
        path, image = self.controller_image()
        s = self.s
        self.pick(path)
        s.wait_control("label", "Detected: Stabilization Unit v2.74.0.0", 20)
        combo = s.wait_control("combo box", "Port")
        s.click(combo)
        s.click(wait_for("the controller's port", lambda: [n for n in s.find_all(name=self.ports[1])
                                                            if n.getRoleName() in ("list item", "menu item")], 10)[0])
        s.click_control("push button", "Update")
        self.wait_writing()
        return image

    def product_controller_write(self):
        """A whole-product update whose release brings the controller a new image, caught while
        it is written; returns the image."""
        path, image = self.controller_image()
        releases = {"schema_version": 1, "product": "vlt", "releases": [
            {"name": "Demo release", "version": "2.0.0", "package_key": "demo", "channel": "release",
             "release_date": "01/15/2026", "release_notes": "", "live": True}]}
        entry = {"version_number": "2.74.0", "filename": "fw_11.bin", "file_hash": hashlib.sha256(image).hexdigest()}
        self.start({"firmware/vlt/releases.json": json.dumps(releases).encode(),
                    "firmware/vlt/demo/manifest.json": json.dumps({"11": entry}).encode(),
                    "firmware/vlt/demo/fw_11.bin": image})
        s = self.s
        s.connect_and_choose()
        update = wait_for("the Update button ready to start",
                          lambda: [b for b in s.find_all("push button", "Update") if b.description == "Start update"], 60)
        s.click(update[0])
        s.wait_control("label", "Update in Progress", 60)
        self.wait_writing()
        return image

    def wait_writing(self):
        """Until the controller's flash is being written (inside the section that cannot be stopped)."""
        wait_for("the controller's write under way",
                 lambda: "bootloader write" in self.port_log(), 90, 0.05)

    # -- what the simulator saw -------------------------------------------------------------------
    def port_log(self):
        path = os.path.join(self.record, "port1.log")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def assert_controller_runs(self, image):
        """The controller's flash holds the whole image and the application was started from it."""
        flash = os.path.join(self.record, "port1-flash.bin")
        wait_for("the controller's flash saved", lambda: os.path.exists(flash) and os.path.getsize(flash) >= len(image), 10)
        with open(flash, "rb") as f:
            self.assertEqual(f.read()[:len(image)], image, "the controller's flash is the image, byte for byte")
        log = self.port_log()
        self.assertIn("application started", log[log.rindex("bootloader write"):])

    def wait_gone(self, deadline_s=180):
        """Until the process is gone, exit status 0: the rest of the write comes first (up to a minute
        of erase, write and read-back on the paced line, longer on a busy machine)."""
        app = self.s.app
        try:
            wait_for("the process to end", lambda: app.poll() is not None, deadline_s, 0.05)
        except AssertionError as e:
            self.fail(f"{e}\n{self.s.app_state()}\nThe controller's port saw:\n{self.port_log()[-2000:]}")
        self.assertEqual(app.returncode, 0, open(self.s.app_log).read()[-3000:])

    def alive_for_a_moment(self):
        """The process did not end at once."""
        try:
            self.s.app.wait(1.0)
        except subprocess.TimeoutExpired:
            return True
        self.fail("the process ended in the middle of the write:\n" + open(self.s.app_log).read()[-3000:])

    def cannot_stop_now(self):
        return wait_for("the dialog saying the write cannot stop now", lambda: next(
            (n.name for n in self.s.find_all("label") if n.name.startswith("Cannot stop now: ")), None), 10)

    # -- the tests --------------------------------------------------------------------------------
    def test_closing_during_a_manual_controller_write_asks_then_quits_once_it_is_safe(self):
        self.start()
        image = self.manual_controller_write()
        self.s.request_close()
        text = self.cannot_stop_now()
        self.assertRegex(text, r"^Cannot stop now: the controller's flash is being erased and rewritten; stopping now "
                               r"would leave it without firmware\. About \d+ s left\.$")
        self.alive_for_a_moment()
        # By keyboard: the dialog opens on the safe choice; Tab reaches the other.
        self.assertEqual(self.focused_button(), "Keep Updating")
        self.s.press("Tab")
        wait_for("focus on Quit When Safe", lambda: self.focused_button() == "Quit When Safe", 5)
        self.s.press("space")
        self.wait_gone()
        self.assert_controller_runs(image)

    def focused_button(self):
        focused = [n.name for n in self.s.find_all("push button") if n.getState().contains(self.s.pyatspi.STATE_FOCUSED)]
        return focused[-1] if focused else None

    def test_sigterm_during_a_manual_controller_write_finishes_the_write_then_quits(self):
        self.start()
        image = self.manual_controller_write()
        self.s.app.send_signal(signal.SIGTERM)
        self.alive_for_a_moment()
        self.wait_gone()
        self.assert_controller_runs(image)

    def test_sigterm_during_a_product_update_finishes_the_controller_write_then_quits(self):
        image = self.product_controller_write()
        self.s.app.send_signal(signal.SIGTERM)
        self.alive_for_a_moment()
        self.wait_gone()
        self.assert_controller_runs(image)

    def test_closing_during_a_product_update_asks_then_quits_once_it_is_safe(self):
        image = self.product_controller_write()
        self.s.request_close()
        self.cannot_stop_now()
        self.s.click_control("push button", "Quit When Safe")
        self.s.wait_control("label", "Quitting", 10)
        self.wait_gone()
        self.assert_controller_runs(image)

    def test_closing_outside_a_section_asks_keeps_updating_or_stops_the_run_safely_and_quits(self):
        s = self.s
        hexfile = os.path.join(s.test_dir, "gcu.hex")
        subprocess.run([MKFW, "halvorine", "--target", "25", "--version", "2.6.0", "--size", "262144", "-o", hexfile],
                       check=True, stdout=subprocess.DEVNULL)
        # Every answer 300 ms late: a long write of a module whose flash can be stopped at any time.
        self.start(faults=["0:delayMs=300"], pace=False)
        self.pick(hexfile)
        s.click_control("push button", "Update")
        s.wait_control("push button", "Abort", 30)
        s.request_close()
        s.wait_control("label", "An update is running. Stop it and quit?", 10)
        s.click_control("push button", "Keep Updating")
        wait_for("the question gone", lambda: not s.find_all("label", "An update is running. Stop it and quit?"), 10)
        self.alive_for_a_moment()
        self.assertTrue(s.find_all("push button", "Abort"), "the flash goes on")
        s.request_close()
        s.click_control("push button", "Stop and Quit", 10)
        self.wait_gone(30)
        # Stopped the safe way: the module was told to abort before the port closed.
        self.assertIn("abort target=25", open(os.path.join(self.record, "port0.log"), errors="replace").read())

    def test_closing_with_nothing_running_quits_at_once(self):
        # The start's update check is let finish first, where it can be seen: an unreadable manifest
        # raises a banner. (A check still under way at exit is left suspended, which the sanitized
        # build reports as a leak.)
        self.start({"desktop/manifest.json": b"not a manifest"}, pace=False)
        self.s.wait_control("label", "Failed to check for updates", 30)
        self.s.request_close()
        self.wait_gone(10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
