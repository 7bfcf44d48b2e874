"""Screens of the manual update dialog, the file picker and the developer window, for
scripts/screenshots.py (which passes its shot helper)."""
import hashlib
import json
import os
import subprocess

from desktop_session import BIN_DIR, manifest, wait_for

MKFW = os.path.join(BIN_DIR, "tools", "mkfw", "halvorine_mkfw")


def _firmware(s, name, *args):
    path = os.path.join(s.test_dir, name)
    subprocess.run([MKFW, *args, "-o", path], check=True, stdout=subprocess.DEVNULL)
    return path


def _pick(s, path, shot=None, zone="Select .bin or .hex file"):
    s.click_control("push button", zone)
    field = s.wait_control("text", "File path")
    if shot:
        shot()
    s.click(field)
    subprocess.run(["xdotool", "type", "--delay", "2", path], env=s.env, check=True)
    s.click_control("push button", "Open")
    wait_for("the picker to close", lambda: not s.find_all("text", "File path"), 10)


def _choose(s, combo, item):
    s.click_control("combo box", combo)
    s.click(wait_for(item, lambda: next((n for n in s.find_all(None, item)
                                          if n.getRoleName() in ("list item", "menu item")), None), 10))
    wait_for("the list to close", lambda: not [n for n in s.find_all(None, item)
                                               if n.getRoleName() in ("list item", "menu item")], 10)


def _internal(theme):
    return f"[General]\nthemePreference={theme}\nlicenseKey=quillbirchap\n"


def app(s, theme, devsim=None, faults=(), config=None, files=None):
    served = {"desktop/manifest.json": manifest("1.0.0")}
    served.update(files or {})
    root = s.start_https(served)
    ports = s.start_devsim(devsim, faults) if devsim else ""
    s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": ports,
                 "HOME": s.test_dir, "TMPDIR": s.test_dir},
                config if config is not None else f"[General]\nthemePreference={theme}\n")
    s.wait_control("label", "UPDATE TOOL", 30)


def tool_states(s, theme, shot):

    # The empty dialog, the picker, a detected file, the recovery section and the developer window.
    app(s, theme, devsim="vlt", config=_internal(theme))
    gcu = _firmware(s, "gcu.hex", "halvorine", "--target", "25", "--version", "2.6.0", "--size", "65536")
    mcu = _firmware(s, "mcu.bin", "basecam-mcu", "--version", "2.73.4.180")
    s.click_control("push button", "Manual Update")
    s.wait_control("dialog", "Manual Update")
    shot(s, "20-manual-update-empty", theme)
    _pick(s, gcu, lambda: shot(s, "21-file-picker", theme))
    s.wait_control("label", "Detected: Gimbal Control Unit v2.6.0")
    shot(s, "22-manual-update-detected", theme)
    damaged = os.path.join(s.test_dir, "damaged.hex")
    with open(damaged, "w") as out:
        out.write(":10000000ZZ\n")
    _pick(s, damaged, zone="gcu.hex")
    s.wait_control("label", "Unable to read this firmware file. Please ensure the file is valid.")
    shot(s, "23-manual-update-file-error", theme)
    _pick(s, mcu, zone="damaged.hex")
    s.wait_control("label", "Detected: Stabilization Unit v2.73.4.180")
    s.click_control("push button", "Recovery")
    _choose(s, "Recovery Mode", "Auto Recovery")
    s.wait_control("combo box", "GCU Port")
    shot(s, "24-manual-update-auto-recovery", theme)
    s.click_control("push button", "Close")
    s.press("ctrl+shift+c")
    s.wait_control("label", "Dev Window", 10)
    shot(s, "25-developer-window", theme)
    _choose(s, "Log level", "WARNING")
    shot(s, "26-developer-window-warning", theme)
    s.click_control("push button", "Clear firmware cache")
    s.wait_control("label", "Firmware cache cleared.", 10)
    shot(s, "27-developer-window-cache-cleared", theme)
    s.end_test()

    # A flash in progress (every answer of the module comes late), then success.
    app(s, theme, devsim="vlt", faults=["0:delayMs=150"])
    gcu = _firmware(s, "gcu.hex", "halvorine", "--target", "25", "--version", "2.6.0", "--size", "65536")
    s.click_control("push button", "Manual Update")
    _pick(s, gcu)
    s.click_control("push button", "Update")
    s.wait_control("push button", "Abort", 20)
    wait_for("a second elapsed", lambda: any(n.endswith("s") and n[:-1].isdigit() for n in s.names("label")), 20)
    shot(s, "28-manual-update-flashing", theme)
    s.wait_control("label", "Update completed successfully", 60)
    shot(s, "29-manual-update-success", theme)
    s.end_test()

    # A bootloader that refuses a write: failure with Download Log.
    app(s, theme, devsim="vlt", faults=["1:nackWriteAt=3"])
    mcu = _firmware(s, "mcu.bin", "basecam-mcu", "--version", "2.73.4.180")
    s.click_control("push button", "Manual Update")
    _pick(s, mcu)
    s.click_control("combo box", "Port")
    item = wait_for("the controller's port", lambda: [n for n in s.find_all() if n.getRoleName() in
                                                      ("list item", "menu item") and n.name.startswith("/dev/")], 10)
    s.click(item[-1])
    s.click_control("push button", "Update")
    s.wait_control("label", "Flash failed or was cancelled", 60)
    shot(s, "30-manual-update-failure", theme)
    s.end_test()

    # The Server tab with a release.
    image_path = os.path.join(s.test_dir, "gcu.bin")
    subprocess.run([MKFW, "halvorine", "--target", "25", "--version", "2.7.0", "--size", "65536", "-o", image_path],
                   check=True, stdout=subprocess.DEVNULL)
    image = open(image_path, "rb").read()
    releases = {"schema_version": 1, "product": "vlt", "releases": [
        {"name": "Autumn", "version": "2.7.0", "package_key": "autumn", "channel": "release",
         "release_date": "11/02/2024", "release_notes": "", "live": True}]}
    files = {"firmware/vlt/releases.json": json.dumps(releases).encode(),
             "firmware/vlt/autumn/manifest.json": json.dumps({"25": {
                 "version_number": "2.7.0", "filename": "gcu.bin",
                 "file_hash": hashlib.sha256(image).hexdigest()}}).encode(),
             "firmware/vlt/autumn/gcu.bin": image}
    app(s, theme, devsim="vlt", files=files)
    s.click_control("push button", "Manual Update")
    s.click_control("page tab", "Server")
    s.wait_control("label", "Select a product first")
    shot(s, "31-manual-update-server-empty", theme)
    _choose(s, "Product", "VORAN LT Gimbal")
    s.wait_control("label", "Firmware: Gimbal Control Unit v2.7.0", 20)
    shot(s, "32-manual-update-server-release", theme)
    s.end_test()
