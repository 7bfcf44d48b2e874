"""Drives the real window through each screen and state and saves the window's pixels."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
from desktop_session import DesktopSession, manifest, wait_for  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshots_tools import tool_states  # noqa: E402

OUT = sys.argv[1]


def shot(s, name, theme):
    window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Halvorine Update Tool$"], env=s.env,
                            capture_output=True, text=True, check=True).stdout.split()[0]
    # Let animations (banner slide-in, theme fade) finish.
    subprocess.run(["sleep", "0.6"])
    path = os.path.join(OUT, f"{name}-{theme}.png")
    subprocess.run(["import", "-window", window, path], env=s.env, check=True)
    print(path)


def app(s, theme, manifest_body=None, devsim=None, faults=(), config=None):
    root = s.start_https({"desktop/manifest.json": manifest_body or manifest("1.0.0")})
    ports = ",".join(s.start_devsim(p, faults) for p in (devsim or []))
    s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": ports},
                config if config is not None else f"[General]\nthemePreference={theme}\n")
    s.wait_control("label", "UPDATE TOOL", 30)


def states(s, theme):
    app(s, theme)
    wait_for("the update check", lambda: os.path.getsize(s.app_log) >= 0)
    shot(s, "01-home", theme)
    # Part way through a switch to the other theme: every colour between the two schemes.
    other = "dark" if theme == "light" else "light"
    toggle = s.wait_control("push button", f"Switch to {other} mode")
    window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Halvorine Update Tool$"], env=s.env,
                            capture_output=True, text=True, check=True).stdout.split()[0]
    s.click(toggle)
    path = os.path.join(OUT, f"01b-home-switching-to-{other}-{theme}.png")
    subprocess.run(["import", "-window", window, path], env=s.env, check=True)
    print(path)
    s.click(s.wait_control("push button", f"Switch to {theme} mode"))
    v = s.wait_control("label", "v1.0.0")
    for _ in range(5):
        s.click(v)
    s.wait_control("label", "Enter Password")
    shot(s, "02-password", theme)
    s.end_test()

    app(s, theme, devsim=["vlt"])
    s.click_control("push button", "Scan for devices")
    s.wait_control("label", "Before scanning")
    shot(s, "03-scan-checklist", theme)
    s.click_control("push button", "Start Scan")
    s.wait_control("push button", "Connect", 30)
    shot(s, "05-home-with-card-and-info-banner", theme)
    s.end_test()

    app(s, theme, devsim=["vlt"], faults=["0:delayMs=3000"])
    s.click_control("push button", "Scan for devices")
    s.click_control("push button", "Start Scan")
    s.wait_control("label", "Looking for connected devices")
    shot(s, "04-scanning", theme)
    s.wait_control("label", "No devices found", 40)
    shot(s, "06-no-devices-warn-banner", theme)
    s.end_test()

    # Two gimbals answering with the same ids: the scan fails as ambiguous.
    app(s, theme, devsim=["vlt", "vlt"])
    s.click_control("push button", "Scan for devices")
    s.click_control("push button", "Start Scan")
    s.wait_control("label", "An unexpected error occurred while scanning for devices.", 40)
    shot(s, "07-scan-error", theme)
    s.end_test()

    app(s, theme, manifest_body=manifest("9.9.9", "- Faster scans\n- Clearer messages"))
    s.wait_control("label", "Update Required", 30)
    shot(s, "08-update-required", theme)
    s.end_test()

    app(s, theme, manifest_body=b"{ broken")
    s.wait_control("label", "Failed to check for updates", 30)
    shot(s, "09-update-check-failed-banner", theme)
    v = s.wait_control("label", "v1.0.0")
    for _ in range(5):
        s.click(v)
    s.click(s.wait_control("password text", "Password"))
    s.press("w")
    s.press("Return")
    s.wait_control("label", "Invalid license key", 10)
    shot(s, "10-invalid-key-error-banner", theme)
    s.end_test()


def main(groups):
    s = DesktopSession()
    try:
        for theme in ("light", "dark"):
            for group in groups:
                group(s, theme)
        if states in groups:
            s.start_app({"HALVORINE_RELEASE_URL": "https://127.0.0.1:9/"}, "[General\n[[[\n")
            s.wait_control("label", "The preferences file is damaged", 30)
            shot(s, "11-damaged-preferences", "system")
    finally:
        s.close()


# -- the product page, release selector and update progress dialog ----------------------------
RELEASES = {"schema_version": 1, "product": "voran", "releases": [
    {"name": "Demo release", "version": "2.0.0", "package_key": "demo", "channel": "release",
     "release_date": "01/15/2026", "release_notes": "## Changes\n- Smoother pan at slow speeds\n- **Faster** start-up\n\n"
     "See the manual for details.", "live": True},
    {"name": "Autumn release", "version": "1.9.0", "package_key": "autumn", "channel": "release",
     "release_date": "10/01/2025", "release_notes": "", "live": True},
    {"name": "Early bird", "version": "2.1.0-b1", "package_key": "early", "channel": "beta",
     "release_date": "02/01/2026", "release_notes": "", "live": True},
    {"name": "patch-1234abcd", "version": "2.0.1", "package_key": "fix", "channel": "patch",
     "release_date": "02/02/2026", "release_notes": "", "live": True}]}


def mirror(s):
    folder = os.path.join(s.dir, "mirror")
    if not os.path.isdir(folder):
        subprocess.run(["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_release_mirror"),
                        os.environ["HALVORINE_TEST_BIN_DIR"], folder], check=True, stdout=subprocess.DEVNULL)
    files = {"desktop/manifest.json": manifest("1.0.0")}
    for d, _, names in os.walk(folder):
        for n in names:
            with open(os.path.join(d, n), "rb") as f:
                files[os.path.relpath(os.path.join(d, n), folder)] = f.read()
    files["firmware/voran/releases.json"] = json.dumps(RELEASES).encode()
    # The other packages hold the same files as the demo release.
    for key in ("autumn", "early", "fix"):
        for path in [p for p in files if p.startswith("firmware/voran/demo/")]:
            files[path.replace("/demo/", f"/{key}/")] = files[path]
    return files


def product(s, theme, faults=(), rules=None, edit=None):
    files = mirror(s)
    if edit:
        data = json.loads(files["firmware/voran/demo/manifest.json"])
        edit(data)
        files["firmware/voran/demo/manifest.json"] = json.dumps(data).encode()
    root = s.start_https(files)
    if rules:
        with open(os.path.join(s.test_dir, "rules.json"), "w") as out:
            json.dump(rules, out)
    ports = s.start_devsim("voran", faults)
    s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": ports,
                 "HOME": s.test_dir}, f"[General]\nthemePreference={theme}\n")
    s.wait_control("label", "UPDATE TOOL", 30)
    s.click_control("push button", "Scan for devices")
    s.click_control("push button", "Start Scan")
    s.click_control("push button", "Connect", 40)
    s.wait_control("label", "Connected to", 20)


def three_modules(data):
    for module in ("7", "10"):
        data.pop(module, None)


def row_of(s, name):
    return wait_for(name, lambda: [n for n in s.find_all(name=name) if n.getRoleName() != "label"], 20)[0]


def update_states(s, theme):
    hold = os.path.join(s.test_dir, "hold")
    open(hold, "w").close()
    product(s, theme, rules={"/firmware/voran/releases.json": {"hold_while": hold}})
    wait_for("pending rows", lambda: len(s.find_all("label", "Pending")) >= 5, 30)
    shot(s, "12-product-pending-releases-loading", theme)
    os.remove(hold)
    s.click(s.wait_control("push button", "Latest - 2.0.0", 30))
    s.wait_control("label", "Select a firmware package")
    shot(s, "13-release-panel-releases", theme)
    s.click_control("page tab", "Beta")
    s.wait_control("push button", "Join beta program")
    shot(s, "14-release-panel-beta-opt-in", theme)
    s.click_control("push button", "Join beta program")
    s.click_control("push button", "Enter Patch ID")
    field = s.wait_control("text", "Patch ID")
    s.click(field)
    subprocess.run(["xdotool", "type", "patch-0000"], env=s.env, check=True)
    s.press("Return")
    s.wait_control("label", "Patch ID invalid")
    shot(s, "15-release-panel-patch-error", theme)
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], env=s.env, check=True)
    subprocess.run(["xdotool", "type", "patch-1234abcd"], env=s.env, check=True)
    s.press("Return")
    s.wait_control("label", "Patch unlocked. Select it from the list above.")
    shot(s, "16-release-panel-patch-unlocked", theme)
    s.press("Escape")
    wait_for("the panel closed", lambda: not s.find_all("label", "Select a firmware package"), 10)
    wait_for("ready rows", lambda: s.find_all("label", "Ready to update"), 20)
    shot(s, "17-product-ready", theme)
    s.click_control("push button", "release notes")
    s.wait_control("label", "01/15/2026")
    shot(s, "18-release-notes", theme)
    s.press("Escape")
    wait_for("the notes closed", lambda: not s.find_all("label", "01/15/2026"), 10)
    s.click_control("push button", "Update options")
    s.click_control("menu item", "Enable advanced mode")
    s.wait_control("push button", "Advanced update")
    shot(s, "19-product-advanced-mode", theme)
    s.click_control("push button", "Refresh options")
    s.click_control("menu item", "Full Refresh")
    s.wait_control("label", "Connecting...", 10)
    shot(s, "20-product-connecting", theme)
    wait_for("the overlay gone", lambda: not s.find_all("label", "Connecting..."), 60)
    s.end_test()

    # A run: the flashing panel (answers 30 ms late, so that writing lasts), then the green summary.
    product(s, theme, faults=["0:delayMs=30"], edit=three_modules)
    s.click(wait_for("Update", lambda: [b for b in s.find_all("push button", "Update") if b.description == "Start update"], 30)[0])
    # The flashing panel of any module (a slow tree walk may miss the short writing phase).
    wait_for("a module flashing", lambda: [n for n in s.find_all("label") if n.name.startswith(("Writing ", "Updating "))],
             60, 0.05)
    shot(s, "21-update-progress-writing", theme)
    s.wait_control("label", "3 devices updated successfully.", 120)
    shot(s, "22-update-complete", theme)
    s.end_test()

    # One module failing every attempt: the retry, then the red summary with the log button.
    product(s, theme, faults=["0:failFlashes=4"], edit=three_modules)
    s.click(wait_for("Update", lambda: [b for b in s.find_all("push button", "Update") if b.description == "Start update"], 30)[0])
    wait_for("the retry", lambda: [n for n in s.find_all("label") if "\u2022 Attempt " in n.name], 60, 0.05)
    shot(s, "23-update-retry", theme)
    s.wait_control("label", "2 succeeded, 1 failed, 0 aborted.", 120)
    shot(s, "24-update-failed-summary", theme)
    s.end_test()

    # Abort during the second module.
    product(s, theme, faults=["0:eraseMs=1000"], edit=three_modules)
    s.click(wait_for("Update", lambda: [b for b in s.find_all("push button", "Update") if b.description == "Start update"], 30)[0])
    wait_for("the second module", lambda: len([n for n in s.find_all("label", "Done") if n.description]) == 1, 60, 0.05)
    s.click_control("push button", "Abort Update")
    s.wait_control("label", "1 succeeded, 0 failed, 2 aborted.", 60)
    shot(s, "25-update-aborted", theme)
    s.end_test()

    # Nothing planned: an advanced run of a module the release has no file for.
    product(s, theme, edit=three_modules)
    wait_for("ready rows", lambda: s.find_all("label", "Ready to update"), 30)
    s.click_control("push button", "Update options")
    s.click_control("menu item", "Enable advanced mode")
    for name in ("Gimbal Control Unit", "Gimbal Power Module", "Spine Display"):
        s.click(wait_for(name, lambda: [n for n in s.find_all("check box", name)], 10)[0])
    # The pending rows are at the bottom of the list: scroll to them.
    subprocess.run(["xdotool", "mousemove", "500", "600", "click", "--repeat", "15", "5"], env=s.env, check=True)
    s.click(wait_for("Spine Assets", lambda: s.find_all("check box", "Spine Assets"), 10)[0])
    s.click_control("push button", "Advanced update")
    s.wait_control("label", "No devices needed an update.", 60)
    shot(s, "26-update-nothing-planned", theme)
    s.end_test()

    # The release list fails to load.
    product(s, theme, rules={"/firmware/voran/releases.json": {"status": 500}})
    s.wait_control("push button", "Failed to load releases", 30)
    shot(s, "27-release-list-failed", theme)
    s.end_test()


# -- a controller left in its bootloader -------------------------------------------------------
def bootloader_states(s, theme):
    scenario = os.path.join(s.test_dir, "scenario.json")
    with open(scenario, "w") as out:
        json.dump({"ports": [{"projectId": 25, "modules": [{"id": 25, "version": "1.5.1.0"}]},
                             {"projectId": 11, "basecam": True, "inBootloader": True,
                              "faults": {"nackWriteAt": 3}}]}, out)
    from desktop_session import DEVSIM, _line_with  # noqa: E402
    sim = s._spawn([DEVSIM, "--scenario", scenario], per_test=True, stdout=subprocess.PIPE, text=True)
    ports = wait_for("ports", lambda: _line_with(sim, "HALVORINE_SERIAL_PORTS=")).split("=", 1)[1].strip()
    image = os.path.join(s.test_dir, "mcu.bin")
    subprocess.run([os.path.join(os.environ["HALVORINE_TEST_BIN_DIR"], "tools", "mkfw", "halvorine_mkfw"),
                    "basecam-mcu", "--version", "2.73.4.180", "-o", image], check=True, stdout=subprocess.DEVNULL)
    s.start_app({"HALVORINE_SERIAL_PORTS": ports, "HOME": s.test_dir, "TMPDIR": s.test_dir},
                f"[General]\nthemePreference={theme}\n")
    s.wait_control("label", "UPDATE TOOL", 30)
    s.click_control("push button", "Scan for devices")
    s.click_control("push button", "Start Scan")
    s.wait_control("push button", "Recover", 40)
    shot(s, "28-scan-controller-in-bootloader", theme)
    s.click_control("push button", "Recover")
    s.click_control("push button", "Select .bin or .hex file")
    field = s.wait_control("text", "File path")
    s.click(field)
    subprocess.run(["xdotool", "type", "--delay", "2", image], env=s.env, check=True)
    s.click_control("push button", "Open")
    s.wait_control("label", "Detected: Stabilization Unit v2.73.4.180")
    shot(s, "29-manual-update-recovery-preset", theme)
    s.click_control("push button", "Update")
    s.wait_control("label", "Flash failed or was cancelled", 60)
    shot(s, "30-manual-update-failed-with-recover", theme)
    s.end_test()

    # A product update with a module failing every attempt: causes and "Retry failed modules".
    product(s, theme, faults=["0:failFlashes=4"], edit=three_modules)
    s.click(wait_for("Update", lambda: [b for b in s.find_all("push button", "Update") if b.description == "Start update"], 30)[0])
    s.wait_control("push button", "Retry failed modules", 120)
    shot(s, "24-update-failed-summary", theme)
    s.end_test()


# -- quitting during a write ----------------------------------------------------------------------
def quit_states(s, theme):
    mkfw = os.path.join(os.environ["HALVORINE_TEST_BIN_DIR"], "tools", "mkfw", "halvorine_mkfw")

    def manual_flash(image, port_index):
        s.click_control("push button", "Manual Update")
        s.click_control("push button", "Select .bin or .hex file")
        s.click(s.wait_control("text", "File path"))
        subprocess.run(["xdotool", "type", "--delay", "2", image], env=s.env, check=True)
        s.click_control("push button", "Open")
        wait_for("the picker closed", lambda: not s.find_all("text", "File path"), 10)
        if port_index:
            s.click_control("combo box", "Port")
            s.click(wait_for("the port", lambda: [n for n in s.find_all(name=ports[port_index])
                                                   if n.getRoleName() in ("list item", "menu item")], 10)[0])
        s.click_control("push button", "Update")
        s.wait_control("push button", "Abort", 30)

    # Outside a section: a module's flash waiting for its first acknowledgement.
    gcu = os.path.join(s.test_dir, "gcu.hex")
    subprocess.run([mkfw, "halvorine", "--target", "25", "--version", "2.6.0", "--size", "65536", "-o", gcu],
                   check=True, stdout=subprocess.DEVNULL)
    app(s, theme, devsim=["vlt"], faults=["0:eraseMs=20000"])
    ports = []
    manual_flash(gcu, 0)
    s.request_close()
    s.wait_control("label", "An update is running. Stop it and quit?", 10)
    shot(s, "31-quit-update-running", theme)
    s.end_test()

    # Inside one: the controller's erase and write on a slow line.
    mcu = os.path.join(s.test_dir, "mcu.bin")
    subprocess.run([mkfw, "basecam-mcu", "--version", "2.74.0.0", "--size", "262080", "-o", mcu],
                   check=True, stdout=subprocess.DEVNULL)
    root = s.start_https({"desktop/manifest.json": manifest("1.0.0")})
    ports = s.start_devsim("vlt", (), ["--pace-baud", "115200"]).split(",")
    s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": ",".join(ports)},
                f"[General]\nthemePreference={theme}\n")
    s.wait_control("label", "UPDATE TOOL", 30)
    manual_flash(mcu, 1)
    wait_for("the write", lambda: [n for n in s.find_all("label") if n.name.startswith("Writing ")], 60, 0.05)
    s.request_close()
    wait_for("cannot stop now", lambda: [n for n in s.find_all("label") if n.name.startswith("Cannot stop now: ")], 10)
    shot(s, "32-quit-cannot-stop-now", theme)
    s.click_control("push button", "Quit When Safe")
    s.wait_control("label", "Quitting", 10)
    shot(s, "33-quit-when-safe", theme)
    wait_for("the application gone", lambda: s.app.poll() is not None, 90)
    s.end_test()


# HALVORINE_SCREENSHOTS=update, bootloader or quit: those screens alone.
if os.environ.get("HALVORINE_SCREENSHOTS") == "update":
    main([update_states])
elif os.environ.get("HALVORINE_SCREENSHOTS") == "bootloader":
    main([bootloader_states])
elif os.environ.get("HALVORINE_SCREENSHOTS") == "quit":
    main([quit_states])
else:
    main([states, lambda s, theme: tool_states(s, theme, shot), update_states, bootloader_states, quit_states])
