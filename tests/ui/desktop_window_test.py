#!/usr/bin/python3
"""The real executable in desktop mode, driven through the accessibility tree under its own
Xvfb, against the device simulator on pseudo-terminals and the desktop manifest over HTTPS."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import DesktopSession, manifest, wait_for  # noqa: E402

CURRENT = "1.0.0"
MINIMUM_SIZE = (900, 600)
SESSION = None


def setUpModule():
    global SESSION
    SESSION = DesktopSession()


def tearDownModule():
    SESSION.close()


class DesktopWindowTest(unittest.TestCase):
    def setUp(self):
        self.session = SESSION
        self.addCleanup(SESSION.end_test)

    def start(self, manifest_version=CURRENT, devsim=None, faults=(), config=None, manifest_body=None):
        s = self.session
        root = s.start_https({"desktop/manifest.json": manifest_body or manifest(manifest_version)})
        env = {"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file}
        env["HALVORINE_SERIAL_PORTS"] = s.start_devsim(devsim, faults) if devsim else ""
        s.start_app(env, config)
        s.wait_control("label", "UPDATE TOOL", 30)

    def scan(self):
        s = self.session
        s.click_control("push button", "Scan for devices")
        s.wait_control("label", "Before scanning")
        self.assertEqual(s.find_all("push button", "Close"), s.find_all("push button", "Close")[:1])
        s.click_control("push button", "Start Scan")

    def test_scan_finds_the_gimbal_and_shows_its_card(self):
        self.start(devsim="vlt")
        self.scan()
        s = self.session
        s.wait_control("push button", "Connect", 30)
        self.assertIn("VORAN LT Gimbal", s.names("label"))
        s.wait_control("label", "Detected 2 ports, Found 1 product")
        self.assertTrue(s.find_all("push button", "Scan Again"))
        self.assertFalse(s.find_all("push button", "Scan for devices"))

    def test_nothing_overlaps_at_the_smallest_window_size(self):
        self.start(devsim="vlt")
        s = self.session
        s.resize(*MINIMUM_SIZE)
        self.scan()
        s.wait_control("push button", "Connect", 30)
        s.screenshot("home-with-card-minimum")
        self.assert_no_overlap("the home page with a product card")
        # The product page (its release list cannot load here: the cause and Retry are shown).
        s.click_control("push button", "Connect")
        s.wait_control("push button", "Retry", 40)
        wait_for("the overlay gone", lambda: not s.find_all("label", "Connecting..."), 30)
        # Banners are passing notices over the page: closed here, so that the page itself is checked.
        def banners_closed():
            for button in s.find_all("push button", "Close notification"):
                s.click(button)
            return not s.find_all("push button", "Close notification")
        wait_for("the banners closed", banners_closed, 15)
        s.screenshot("product-page-minimum")
        self.assert_no_overlap("the product page")
        # On a wide screen a module's name and its status stay within the page's width.
        s.resize(2560, 1600)
        def name_and_chip_close():
            name = s.find_all("label", "Gimbal Control Unit")
            chip = [n for n in s.find_all("label", "Pending") if n.description.startswith("Gimbal Control Unit")]
            if not name or not chip:
                return False
            return s.extents(chip[0])[0] - s.extents(name[0])[0] < 1100
        wait_for("the module's status near its name at 2560 px", name_and_chip_close, 10)
        s.screenshot("product-page-wide")

    def test_at_the_smallest_size_every_dialog_keeps_its_buttons_in_the_window(self):
        self.start()
        s = self.session
        s.resize(*MINIMUM_SIZE)
        wx, wy, ww, wh = s.extents(s.wait_control("frame", "Halvorine Update Tool"))

        def inside(role, name):
            x, y, w, h = s.extents(s.wait_control(role, name))
            return wx <= x and x + w <= wx + ww and wy <= y and y + h <= wy + wh

        s.click_control("push button", "Scan for devices")
        s.wait_control("label", "Before scanning")
        wait_for("Start Scan inside the window", lambda: inside("push button", "Start Scan"), 5)
        s.click_control("push button", "Close")
        wait_for("the checklist closed", lambda: not s.find_all("label", "Before scanning"), 10)
        s.click_control("push button", "Manual Update")
        s.wait_control("dialog", "Manual Update")
        for name in ("Close", "Update"):
            wait_for(f"{name} of the manual update dialog inside the window", lambda: inside("push button", name), 5)
        s.screenshot("manual-update-minimum")

    def test_with_the_developer_panel_open_the_home_page_scrolls_instead_of_overlapping(self):
        self.start(devsim="vlt", config="[General]\nthemePreference=light\nlicenseKey=quillbirchap\n")
        s = self.session
        self.scan()
        s.wait_control("push button", "Connect", 30)
        s.press("ctrl+shift+c")
        s.wait_control("label", "Dev Window", 10)
        s.screenshot("home-with-developer-panel")
        header = s.extents(s.wait_control("label", "UPDATE TOOL"))
        panel_top = s.extents(s.wait_control("label", "Dev Window"))[1]
        for role, name in (("label", "VORAN LT Gimbal"), ("push button", "Connect")):
            x, y, w, h = s.extents(s.wait_control(role, name))
            self.assertGreaterEqual(y, header[1] + header[3], f"{name} runs under the header")
        # The page's centre scrolls: the manual update button is reached by scrolling, not drawn
        # over the footer or the panel.
        self.assertTrue([b for b in s.find_all("scroll bar") if s.extents(b)[1] < panel_top],
                        "the home page's centre has a scroll bar")

    def assert_no_overlap(self, where):
        """No two labels or buttons shown on the page cover each other."""
        s = self.session
        boxes = []
        for node in s.find_all("label") + s.find_all("push button"):
            x, y, w, h = s.extents(node)
            if w > 0 and h > 0:
                boxes.append((node.name, x, y, w, h))
        for i, (a, ax, ay, aw, ah) in enumerate(boxes):
            for b, bx, by, bw, bh in boxes[i + 1:]:
                overlap = min(ax + aw, bx + bw) - max(ax, bx) > 2 and min(ay + ah, by + bh) - max(ay, by) > 2
                self.assertFalse(overlap, f"{where}: {a!r} at {(ax, ay, aw, ah)} overlaps {b!r} at {(bx, by, bw, bh)}")

    def test_one_of_two_ports_answering_finds_no_devices(self):
        self.start(devsim="vlt", faults=["1:silent"])
        self.scan()
        s = self.session
        s.wait_control("label", "No devices found", 40)
        s.wait_control("label", "Detected 2 ports, Found 0 products")
        for row in ("Disconnect and reconnect USB", "Restart the application"):
            self.assertIn(row, s.names("label"))
        self.assertFalse(s.find_all("push button", "Connect"))
        # The dialog stays usable: it can scan again or be closed.
        self.assertTrue(s.find_all("push button", "Scan Again"))
        s.click_control("push button", "Close")
        wait_for("the dialog to close", lambda: not s.find_all("label", "No devices found"))
        self.assertTrue(s.find_all("push button", "Scan for devices"))

    def test_an_outdated_tool_is_blocked_by_update_required(self):
        self.start(manifest_version="9.9.9")
        s = self.session
        s.wait_control("label", "Update Required", 30)
        s.wait_control("push button", "Download Latest Installer")
        self.assertIn("v9.9.9", s.names("label"))
        self.assertIn("v" + CURRENT, s.names("label"))
        self.assertFalse(s.find_all("push button", "Dismiss Dialog"))
        # Escape does not close it outside internal mode.
        s.press("Escape")
        s.wait_control("label", "Update Required", 2)
        s.click_control("push button", "Close Application")
        self.assertEqual(s.app.wait(20), 0)

    def test_long_release_notes_scroll_and_the_buttons_stay_in_view(self):
        notes = "\n".join(f"- Change number {i} of this release, described in a full sentence." for i in range(1, 41))
        self.start(manifest_body=manifest("9.9.9", notes))
        s = self.session
        s.wait_control("label", "Update Required", 30)
        # At the default size and at the smallest the window allows.
        for size in (None, MINIMUM_SIZE):
            if size:
                s.resize(*size)
            wx, wy, ww, wh = s.extents(s.wait_control("frame", "Halvorine Update Tool"))
            for name in ("Download Latest Installer", "Close Application"):
                def inside():
                    x, y, w, h = s.extents(s.wait_control("push button", name))
                    return wx <= x and x + w <= wx + ww and wy <= y and y + h <= wy + wh
                wait_for(f'"{name}" inside the {size or "default"} window', inside, 5)
            s.screenshot(f"update-required-long-notes-{size[1] if size else 'default'}")
        # The notes are all there, in a body that scrolls.
        self.assertTrue(s.find_all("scroll bar"), "the notes scroll")
        s.click_control("push button", "Close Application")
        self.assertEqual(s.app.wait(20), 0)

    def test_five_taps_on_the_version_open_the_password_dialog(self):
        self.start()
        s = self.session
        version = s.wait_control("label", "v" + CURRENT)
        for _ in range(4):
            s.click(version)
        self.assertFalse(s.find_all("label", "Enter Password"))
        s.click(version)
        s.wait_control("label", "Enter Password")
        # A screen reader names the field (a password TextField of Qt 6.4 reports no name).
        field = s.wait_control("password text", "Password")
        self.assertEqual(field.queryText().getText(0, -1), "", "the field starts empty")
        # It has the keyboard focus and keeps what is typed.
        s.press("x")
        wait_for("a typed character in the password field", lambda: field.queryText().characterCount == 1, 5)
        self.assertTrue(s.find_all("push button", "Submit and Restart"))

    def test_a_malformed_manifest_warns_and_leaves_the_page_usable(self):
        self.start(manifest_body=b'{"schema_version": 1, "app_id": ')
        s = self.session
        message = s.wait_control("label", "Failed to check for updates")
        # The banner is drawn, dark orange, right below the header (not only present in the tree),
        # leaving the header's controls free. It slides in from above, so its place is read again
        # until it has landed.
        header = s.extents(s.wait_control("push button", "Switch to dark mode"))
        def orange():
            x, y, w, h = s.extents(message)
            if not header[1] + header[3] <= y < 140:
                return False
            r, g, b = s.pixel(8, y + h // 2)
            return 150 < r < 210 and 70 < g < 120 and b < 40
        wait_for("an orange banner at the top edge", orange, 5)
        self.assertFalse(s.find_all("label", "Update Required"))
        s.click_control("push button", "Scan for devices")
        s.wait_control("label", "Before scanning")


class ThemeToggleTest(unittest.TestCase):
    def test_the_toggle_switches_the_theme_and_stores_it(self):
        s = SESSION
        self.addCleanup(s.end_test)
        root = s.start_https({"desktop/manifest.json": manifest(CURRENT)})
        s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": ""},
                    config="[General]\nthemePreference=light\n")
        toggle = s.wait_control("push button", "Switch to dark mode", 30)
        x, y, w, h = s.extents(toggle)
        light = s.pixel(x - 40, y + h // 2)
        self.assertGreater(sum(light), 600, light)
        s.click(toggle)
        s.wait_control("push button", "Switch to light mode")
        wait_for("the dark background", lambda: sum(s.pixel(x - 40, y + h // 2)) < 150, 5)
        store = os.path.join(s.test_dir, "config", "Halvorine", "halvorine_update_tool.conf")
        wait_for("the stored preference", lambda: "themePreference=dark" in open(store).read(), 5)


class DamagedPreferencesTest(unittest.TestCase):
    def test_a_damaged_preferences_file_gets_a_window_naming_it_and_exit_1(self):
        s = SESSION
        self.addCleanup(s.end_test)
        s.start_app({"HALVORINE_RELEASE_URL": "https://127.0.0.1:9/"}, config="[General\nthemePreference=dark\n[[[\n")
        s.wait_control("label", "The preferences file is damaged", 30)
        detail = " ".join(s.names("label"))
        self.assertIn(os.path.join(s.test_dir, "config", "Halvorine", "halvorine_update_tool.conf"), detail)
        s.click_control("push button", "Close")
        self.assertEqual(s.app.wait(20), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
