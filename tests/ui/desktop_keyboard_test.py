#!/usr/bin/python3
"""The whole job in the real window against an offline (file://) release mirror, where the
release list answers before the product has sent its versions: by mouse without touching the
release selector, and by keyboard alone (Tab, arrows, Enter, Space, Escape), choosing a second
release in the panel. Driven through the accessibility tree under its own Xvfb, against the
device simulator on pseudo-terminals."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BIN_DIR, SOURCE_DIR, DesktopSession, manifest, resign_mirror, wait_for  # noqa: E402

SESSION = None
MIRROR = None


def setUpModule():
    global SESSION, MIRROR
    SESSION = DesktopSession()
    MIRROR = os.path.join(SESSION.dir, "mirror")
    subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "make_release_mirror"), BIN_DIR, MIRROR],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(MIRROR, "desktop"))
    with open(os.path.join(MIRROR, "desktop", "manifest.json"), "wb") as out:
        out.write(manifest("1.0.0"))
    # Two modules of the LT gimbal to flash (the controller and the power module); the rest of
    # the release is what the simulator runs already.
    vlt = os.path.join(MIRROR, "firmware", "vlt")
    path = os.path.join(vlt, "demo", "manifest.json")
    with open(path) as f:
        data = json.load(f)
    for module in ("7", "3", "10", "29"):
        data.pop(module)
    with open(path, "w") as f:
        json.dump(data, f)
    # A second, older release with the same images: something to choose in the panel.
    shutil.copytree(os.path.join(vlt, "demo"), os.path.join(vlt, "autumn"))
    with open(os.path.join(vlt, "releases.json")) as f:
        releases = json.load(f)
    releases["releases"].append({"name": "Autumn release", "version": "1.9.0", "package_key": "autumn",
                                 "channel": "release", "release_date": "10/01/2025",
                                 "release_notes": "", "live": True})
    with open(os.path.join(vlt, "releases.json"), "w") as f:
        json.dump(releases, f)
    resign_mirror(MIRROR)


def tearDownModule():
    SESSION.close()


class KeyboardAndMirrorTest(unittest.TestCase):
    def setUp(self):
        self.s = SESSION
        self.addCleanup(SESSION.end_test)
        s = self.s
        ports = s.start_devsim("vlt")
        s.start_app({"HALVORINE_RELEASE_URL": "file://" + MIRROR + "/", "HALVORINE_SERIAL_PORTS": ports,
                     "HOME": os.path.join(s.test_dir, "home")})
        s.wait_control("label", "UPDATE TOOL", 30)

    # -- what the window shows ----------------------------------------------------------------
    def chips(self):
        return [(n.description.split(": ")[0], n.name) for n in self.s.find_all("label")
                if n.description and ": " in n.description and n.name in
                ("Ready to update", "Up to date", "Pending", "Disconnected", "Required \u2013 Disconnected")]

    def focused(self):
        found = [n for n in self.s.find_all() if n.getState().contains(self.s.pyatspi.STATE_FOCUSED)]
        return found[-1] if found else None

    def focused_name(self):
        f = self.focused()
        return f.name if f is not None else None

    def region(self, node, margin=8):
        x, y, w, h = self.s.extents(node)
        return x - margin, y - margin, w + 2 * margin, h + 2 * margin

    def grab(self, region):
        x, y, w, h = region
        return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                              env=self.s.env, capture_output=True, check=True).stdout

    def tab_to(self, name, role=None, limit=30):
        """Presses Tab until the control named `name` has the focus (at least once, so the focus
        comes from the keyboard); fails after `limit` presses."""
        s = self.s
        for _ in range(limit):
            s.press("Tab")
            subprocess.run(["sleep", "0.15"])
            f = self.focused()
            if f is not None and f.name == name and (role is None or f.getRoleName() == role):
                return f
        self.fail(f"Tab never reached {name!r}; last focus: {self.focused_name()!r}")

    def ready(self):
        return sorted(m for m, c in self.chips() if c == "Ready to update")

    def all_updated(self, ready):
        """The rows that were ready are up to date and none is left to update."""
        chips = dict(self.chips())
        return chips and all(chips.get(m) == "Up to date" for m in ready) and not self.ready()

    # -- the tests ----------------------------------------------------------------------------
    def test_by_mouse_rows_hydrate_from_the_mirror_without_touching_the_selector(self):
        s = self.s
        s.click_control("push button", "Scan for devices")
        s.click_control("push button", "Start Scan")
        s.click_control("push button", "Connect", 40)
        s.wait_control("label", "Connected to", 20)
        wait_for("two rows ready to update", lambda: len(self.ready()) == 2, 40)
        ready = self.ready()
        button = wait_for("the Update button ready to start",
                          lambda: [b for b in s.find_all("push button", "Update") if b.description == "Start update"], 20)[0]
        s.click(button)
        s.wait_control("label", "Update Complete", 240)
        s.click_control("push button", "Done")
        wait_for("the updated rows up to date after the hard refresh", lambda: self.all_updated(ready), 90)

    def test_by_keyboard_alone_with_a_second_release_chosen_in_the_panel(self):
        s = self.s
        scan = s.wait_control("push button", "Scan for devices")
        before = self.grab(self.region(scan))
        self.tab_to("Scan for devices")
        # The focused control looks different: its focus ring and tint are drawn where it is.
        wait_for("the focus ring drawn", lambda: self.grab(self.region(scan)) != before, 5)
        s.press("Return")
        s.wait_control("label", "Before scanning")
        s.press("Return")
        wait_for("the Connect button focused once the scan closes",
                 lambda: self.focused_name() == "Connect", 40)
        s.press("space")
        s.wait_control("label", "Connected to", 20)
        wait_for("two rows ready to update", lambda: len(self.ready()) == 2, 40)

        # The overlay of a refresh holds the keyboard: Tab and Space reach nothing under it.
        self.tab_to("Refresh")
        # Queued together, so that Tab and Space arrive while the refresh it starts is running.
        s.press("space", "Tab", "space")
        wait_for("the overlay gone", lambda: not s.find_all("label", "Connecting..."), 40)
        self.assertTrue(s.find_all("label", "Connected to"), "the page is still open")

        # The panel: opened with Enter on the selector, the focus on the chosen row; Escape
        # closes it and gives the focus back.
        self.tab_to("Latest - 2.0.0", "push button")
        s.press("Return")
        s.wait_control("label", "Select a firmware package")
        wait_for("the chosen row focused", lambda: self.focused_name() == "Demo release", 5)
        s.press("Escape")
        wait_for("the panel closed", lambda: not s.find_all("label", "Select a firmware package"), 5)
        wait_for("the focus back on the selector", lambda: self.focused_name() == "Latest - 2.0.0", 5)
        # Again, Down to the second release, Enter to choose it.
        s.press("space")
        wait_for("the chosen row focused", lambda: self.focused_name() == "Demo release", 5)
        s.press("Down")
        wait_for("the second row focused", lambda: self.focused_name() == "Autumn release", 5)
        s.press("Return")
        wait_for("the panel closed", lambda: not s.find_all("label", "Select a firmware package"), 5)
        chosen = wait_for("the selector showing the second release",
                          lambda: [b for b in s.find_all("push button") if "1.9.0" in b.name], 20)
        self.assertTrue(chosen)
        wait_for("two rows ready to update", lambda: len(self.ready()) == 2, 20)

        # Update by keyboard, Done by keyboard.
        ready = self.ready()
        self.tab_to("Update", "push button")
        s.press("space")
        s.wait_control("label", "Update Complete", 240)
        # The run's end moves the focus to Done without a Tab; after Done and the refresh it is on
        # the page's first choice again (Update when there is one, else the release selector).
        wait_for("the focus on Done", lambda: self.focused_name() == "Done", 5)
        s.press("Return")
        wait_for("the updated rows up to date after the hard refresh", lambda: self.all_updated(ready), 90)
        wait_for("the focus on Update or the release selector",
                 lambda: self.focused_name() == "Update" or "1.9.0" in (self.focused_name() or ""), 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
