#!/usr/bin/python3
"""The manual update dialog and the developer window in the real executable, driven through the
accessibility tree under its own Xvfb, against the device simulator and the HTTPS server."""
import hashlib
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BIN_DIR, DesktopSession, manifest, wait_for  # noqa: E402

MKFW = os.path.join(BIN_DIR, "tools", "mkfw", "halvorine_mkfw")
INTERNAL = "[General]\nthemePreference=light\nlicenseKey=quillbirchap\n"
SESSION = None


def setUpModule():
    global SESSION
    SESSION = DesktopSession()


def tearDownModule():
    SESSION.close()


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.s = SESSION
        self.addCleanup(SESSION.end_test)
        self.addCleanup(self.no_qml_warnings)

    def no_qml_warnings(self):
        """The screens ran without a single QML warning (each is logged as a SEVERE error)."""
        if self.s.app:
            output = open(self.s.app_log).read()
            self.assertNotIn("qrc:/", output, output[-2000:])

    def start(self, devsim=None, faults=(), config="[General]\nthemePreference=light\n", files=None, env=None):
        s = self.s
        served = {"desktop/manifest.json": manifest("1.0.0")}
        served.update(files or {})
        root = s.start_https(served)
        ports = s.start_devsim(devsim, faults) if devsim else ""
        extra = {"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": ports,
                 "TMPDIR": s.test_dir, "HOME": s.test_dir}
        extra.update(env or {})
        s.start_app(extra, config)
        s.wait_control("label", "UPDATE TOOL", 30)
        return ports.split(",") if ports else []

    def firmware(self, name, *args):
        path = os.path.join(self.s.test_dir, name)
        subprocess.run([MKFW, *args, "-o", path], check=True, stdout=subprocess.DEVNULL)
        return path

    def open_dialog(self):
        self.s.click_control("push button", "Manual Update")
        self.s.wait_control("dialog", "Manual Update")

    def pick(self, path):
        s = self.s
        s.click_control("push button", "Select .bin or .hex file")
        field = s.wait_control("text", "File path")
        s.click(field)
        subprocess.run(["xdotool", "type", "--delay", "2", path], env=s.env, check=True)
        s.click_control("push button", "Open")
        wait_for("the picker to close", lambda: not s.find_all("text", "File path"), 10)

    def choose(self, combo, item):
        s = self.s
        s.click_control("combo box", combo)
        s.click(wait_for(f'item "{item}"', lambda: next((n for n in s.find_all(None, item)
                                                          if n.getRoleName() in ("list item", "menu item")), None), 10))
        wait_for(f'{combo} shows "{item}"', lambda: not [n for n in s.find_all(None, item)
                                                          if n.getRoleName() in ("list item", "menu item")], 10)

    def exported_log(self):
        """This run's log as the developer window exports it in internal mode (plain text)."""
        s = self.s
        s.press("ctrl+shift+c")
        s.click_control("push button", "Download log", 10)
        banner = wait_for("the saved log's banner", lambda: next(
            (n.name for n in s.find_all("label") if n.name.startswith("Downloaded log to ")), None), 10)
        return open(banner[len("Downloaded log to "):]).read()

    def status(self, text, deadline_s=60):
        return self.s.wait_control("label", text, deadline_s)


class ManualUpdateTest(WindowTest):
    def test_a_local_hex_flashes_the_gimbal_control_unit_on_the_auto_port(self):
        hexfile = self.firmware("gcu.hex", "halvorine", "--target", "25", "--version", "2.6.0", "--size", "65536")
        ports = self.start(devsim="vlt", config=INTERNAL)
        self.open_dialog()
        self.pick(hexfile)
        s = self.s
        s.wait_control("label", "Detected: Gimbal Control Unit v2.6.0")
        self.assertTrue(s.find_all("push button", "gcu.hex"))
        s.click_control("push button", "Update")
        self.status("Update completed successfully")
        s.click_control("push button", "Close")
        log = self.exported_log()
        self.assertIn(f"Auto-resolved port {ports[0]} (HalvorineProjectIds.VLT_GCU_ID) for target", log)
        self.assertIn("Manual flash completed successfully", log)

    def test_a_motor_driver_image_offers_pan_roll_and_tilt(self):
        image = self.firmware("pan.bin", "basecam-can", "--version", "1.5")
        self.start()
        self.open_dialog()
        self.pick(image)
        s = self.s
        s.wait_control("label", "Detected: Pan Motor Driver v1.5.0.0")
        s.click_control("combo box", "Target")
        # Without any port there is nothing to flash into.
        s.wait_control("label", "No ports detected")
        offered = wait_for("the target list", lambda: [n.name for n in s.find_all() if n.name in
                                                        ("Pan Motor Driver", "Roll Motor Driver", "Tilt Motor Driver")
                                                        and n.getRoleName() in ("list item", "menu item")], 10)
        self.assertEqual(offered, ["Pan Motor Driver", "Roll Motor Driver", "Tilt Motor Driver"])

    def test_a_basecam_controller_is_recovered_in_auto_recovery_with_the_gcu_port_auto(self):
        image = self.firmware("mcu.bin", "basecam-mcu", "--version", "2.73.4.180")
        ports = self.start(devsim="vlt", config=INTERNAL)
        self.open_dialog()
        self.pick(image)
        s = self.s
        s.wait_control("label", "Detected: Stabilization Unit v2.73.4.180")
        s.click_control("push button", "Recovery")
        self.choose("Recovery Mode", "Auto Recovery")
        s.wait_control("combo box", "GCU Port")
        # The port left "auto" for the first listed port; the controller is the second.
        self.choose("Port", ports[1])
        s.click_control("push button", "Update")
        self.status("Update completed successfully", 90)
        s.click_control("push button", "Close")
        log = self.exported_log()
        self.assertIn(f"Auto-resolved GCU port {ports[0]} (HalvorineProjectIds.VLT_GCU_ID)", log)
        self.assertIn(f"Starting manual flash: target=HalvorineProjectIds.BC_MCU_ID, port={ports[1]}", log)

    def test_abort_mid_flash_ends_as_cancelled_with_download_log_offered(self):
        hexfile = self.firmware("gcu.hex", "halvorine", "--target", "25", "--version", "2.6.0", "--size", "65536")
        self.start(devsim="vlt", faults=["0:eraseMs=8000"])
        self.open_dialog()
        self.pick(hexfile)
        s = self.s
        s.click_control("push button", "Update")
        s.click_control("push button", "Abort", 30)
        self.status("Flash failed or was cancelled", 30)
        self.assertTrue(s.find_all("push button", "Download Log"))
        self.assertFalse(s.find_all("push button", "Abort"))

    def test_a_failing_bootloader_ends_in_failure_with_update_and_download_log_offered(self):
        image = self.firmware("mcu.bin", "basecam-mcu", "--version", "2.73.4.180")
        ports = self.start(devsim="vlt", faults=["1:nackWriteAt=3"])
        self.open_dialog()
        self.pick(image)
        s = self.s
        s.wait_control("label", "Detected: Stabilization Unit v2.73.4.180")
        self.choose("Port", ports[1])
        s.click_control("push button", "Update")
        self.status("Flash failed or was cancelled", 60)
        self.assertFalse(s.find_all("push button", "Abort"))
        s.click_control("push button", "Download Log")
        banner = wait_for("the saved log's banner", lambda: next(
            (n.name for n in s.find_all("label") if n.name.startswith("Log saved to ")), None), 10)
        self.assertTrue(os.path.getsize(banner[len("Log saved to "):]) > 0)

    def test_closing_mid_flash_cancels_it_and_leaves_the_port_free_for_the_next(self):
        hexfile = self.firmware("gcu.hex", "halvorine", "--target", "25", "--version", "2.6.0", "--size", "65536")
        self.start(devsim="vlt", faults=["0:delayMs=150"])
        s = self.s
        self.open_dialog()
        self.pick(hexfile)
        s.click_control("push button", "Update")
        wait_for("writing", lambda: any(n.startswith("Writing ") for n in s.names("label")), 30)
        s.click_control("push button", "Close")
        wait_for("the dialog to go once the flash has stopped", lambda: not s.find_all("dialog", "Manual Update"), 30)
        # The port was closed: a new flash opens it again and goes through.
        self.open_dialog()
        self.pick(hexfile)
        s.click_control("push button", "Update")
        self.status("Update completed successfully", 90)


class ServerReleaseTest(WindowTest):
    def test_a_server_release_is_downloaded_and_flashed(self):
        image_path = self.firmware("gcu.bin", "halvorine", "--target", "25", "--version", "2.7.0", "--size", "65536")
        image = open(image_path, "rb").read()
        releases = {"schema_version": 1, "product": "vlt", "releases": [
            {"name": "Autumn", "version": "2.7.0", "package_key": "autumn", "channel": "release",
             "release_date": "11/02/2024", "release_notes": "", "live": True}]}
        manifest_body = {"25": {"version_number": "2.7.0", "filename": "gcu.bin",
                                "file_hash": hashlib.sha256(image).hexdigest()}}
        ports = self.start(devsim="vlt", config=INTERNAL, files={
            "firmware/vlt/releases.json": json.dumps(releases).encode(),
            "firmware/vlt/autumn/manifest.json": json.dumps(manifest_body).encode(),
            "firmware/vlt/autumn/gcu.bin": image})
        s = self.s
        self.open_dialog()
        s.click_control("page tab", "Server")
        s.wait_control("label", "Select a product first")
        self.choose("Product", "VORAN LT Gimbal")
        s.wait_control("label", "Firmware: Gimbal Control Unit v2.7.0", 20)
        s.click_control("push button", "Update")
        self.status("Update completed successfully", 60)
        s.click_control("push button", "Close")
        log = self.exported_log()
        self.assertIn(f"Starting manual flash: target=HalvorineProjectIds.VLT_GCU_ID, port={ports[0]}", log)
        self.assertIn("Downloaded gcu.bin", log)


class DeveloperWindowTest(WindowTest):
    def test_ctrl_shift_c_opens_it_in_internal_mode_where_it_filters_and_clears_the_cache(self):
        s = self.s
        self.start(config=INTERNAL)
        # The per-user cache folder ($HOME/.cache without XDG_CACHE_HOME).
        cache = os.path.join(s.test_dir, ".cache", "Halvorine", "halvorine_update_tool", "fw_cache")
        os.makedirs(os.path.join(cache, "voranLtGimbal", "pkg"))
        open(os.path.join(cache, "voranLtGimbal", "pkg", "gcu.bin"), "wb").close()
        s.press("ctrl+shift+c")
        s.wait_control("label", "Dev Window", 10)
        self.assertTrue(s.find_all("label", None) and any("[INFO]" in n for n in s.names("label")))
        self.choose("Log level", "WARNING")
        wait_for("only WARNING and SEVERE lines",
                 lambda: not any("[INFO]" in n for n in s.names("label")), 10)
        s.click_control("push button", "Clear firmware cache")
        s.wait_control("label", "Firmware cache cleared.", 10)
        self.assertFalse(os.path.exists(cache))
        s.click_control("push button", "Close (Ctrl+Shift+C)")
        wait_for("the window to close", lambda: not s.find_all("label", "Dev Window"), 10)

    def test_scrolling_up_stops_auto_scroll_until_resumed(self):
        s = self.s
        self.start(devsim="vlt", config=INTERNAL)
        # A scan fills the log with more lines than the strip shows.
        s.click_control("push button", "Scan for devices")
        s.click_control("push button", "Start Scan")
        s.wait_control("push button", "Connect", 30)
        s.press("ctrl+shift+c")
        log_list = s.wait_control("list", "Log", 10)
        x, y, w, h = s.extents(log_list)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], env=s.env, check=True)
        self.assertFalse(s.find_all("push button", "Resume auto-scroll"))
        subprocess.run(["xdotool", "click", "--repeat", "5", "--delay", "30", "4"], env=s.env, check=True)
        s.click_control("push button", "Resume auto-scroll", 10)
        wait_for("the button to go", lambda: not s.find_all("push button", "Resume auto-scroll"), 10)

    def test_outside_internal_mode_the_shortcut_does_nothing(self):
        s = self.s
        self.start()
        s.press("ctrl+shift+c")
        s.click_control("push button", "Manual Update")  # a round trip through the event loop
        s.wait_control("dialog", "Manual Update")
        self.assertFalse(s.find_all("label", "Dev Window"))
        self.assertFalse(s.find_all("push button", "Open developer window"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
