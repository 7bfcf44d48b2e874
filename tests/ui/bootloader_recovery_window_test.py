#!/usr/bin/python3
"""A Basecam controller left in its bootloader (no firmware), found and recovered in the real
window by keyboard alone: the scanning dialog names it, "Recover" opens the manual update dialog
set for it, a firmware file is typed into the picker and Update flashes it. Driven through the
accessibility tree under its own Xvfb, against the device simulator."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BIN_DIR, DEVSIM, DesktopSession, _line_with, wait_for  # noqa: E402

MKFW = os.path.join(BIN_DIR, "tools", "mkfw", "halvorine_mkfw")
SESSION = None


def setUpModule():
    global SESSION
    SESSION = DesktopSession()


def tearDownModule():
    SESSION.close()


class BootloaderRecoveryTest(unittest.TestCase):
    def setUp(self):
        self.s = SESSION
        self.addCleanup(SESSION.end_test)

    def focused(self):
        found = [n for n in self.s.find_all() if n.getState().contains(self.s.pyatspi.STATE_FOCUSED)]
        return found[-1] if found else None

    def tab_to(self, name, role=None, limit=40):
        for _ in range(limit):
            self.s.press("Tab")
            subprocess.run(["sleep", "0.15"])
            f = self.focused()
            if f is not None and f.name == name and (role is None or f.getRoleName() == role):
                return f
        f = self.focused()
        self.fail(f"Tab never reached {name!r}; last focus: {f.name if f is not None else None!r}")

    def test_recover_by_keyboard_alone_restores_the_controller(self):
        s = self.s
        record = os.path.join(s.test_dir, "record")
        scenario = os.path.join(s.test_dir, "scenario.json")
        with open(scenario, "w") as out:
            json.dump({"ports": [{"projectId": 25, "modules": [{"id": 25, "version": "1.5.1.0"}]},
                                 {"projectId": 11, "basecam": True, "inBootloader": True}]}, out)
        sim = s._spawn([DEVSIM, "--scenario", scenario, "--record", record], per_test=True,
                       stdout=subprocess.PIPE, text=True)
        ports = wait_for("the simulator's port line",
                         lambda: _line_with(sim, "HALVORINE_SERIAL_PORTS=")).split("=", 1)[1].strip()
        controller = ports.split(",")[1]
        image = os.path.join(s.test_dir, "mcu.bin")
        subprocess.run([MKFW, "basecam-mcu", "--version", "2.73.4.180", "-o", image], check=True,
                       stdout=subprocess.DEVNULL)
        s.start_app({"HALVORINE_SERIAL_PORTS": ports, "HOME": s.test_dir, "TMPDIR": s.test_dir},
                    "[General]\nthemePreference=light\n")
        s.wait_control("label", "UPDATE TOOL", 30)

        self.tab_to("Scan for devices")
        s.press("Return")
        s.wait_control("label", "Before scanning")
        s.press("Return")
        s.wait_control("label", f"Basecam controller in its bootloader (no firmware) on {controller}", 40)
        self.tab_to("Recover", "push button")
        s.press("space")
        s.wait_control("label", f"Recovering the Basecam controller on {controller}: choose its firmware file, "
                                "or a release on the Server tab.", 10)

        self.tab_to("Select .bin or .hex file", "push button")
        s.press("Return")
        field = s.wait_control("text", "File path")
        if not field.getState().contains(s.pyatspi.STATE_FOCUSED):
            self.tab_to("File path", "text")
        subprocess.run(["xdotool", "type", "--delay", "2", image], env=s.env, check=True)
        self.tab_to("Open", "push button")
        s.press("Return")
        wait_for("the picker to close", lambda: not s.find_all("text", "File path"), 10)
        s.wait_control("label", "Detected: Stabilization Unit v2.73.4.180")
        s.wait_control("label", f"Recovering the Basecam controller on {controller} (recovery mode Manual). "
                                "Press Update.", 10)
        self.tab_to("Update", "push button")
        s.press("Return")
        s.wait_control("label", "Update completed successfully", 90)

        wait_for("the controller started again",
                 lambda: "application started" in open(os.path.join(record, "port1.log")).read(), 10)
        with open(image, "rb") as f:
            written = f.read()
        flash = os.path.join(record, "port1-flash.bin")
        wait_for("the controller's flash saved", lambda: os.path.exists(flash), 10)
        with open(flash, "rb") as f:
            self.assertEqual(f.read(), written)


if __name__ == "__main__":
    unittest.main(verbosity=2)
