"""Drives the real window through each screen and state and saves the window's pixels."""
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


def main():
    s = DesktopSession()
    try:
        for theme in ("light", "dark"):
            states(s, theme)
            tool_states(s, theme, shot)
        s.start_app({"HALVORINE_RELEASE_URL": "https://127.0.0.1:9/"}, "[General\n[[[\n")
        s.wait_control("label", "The preferences file is damaged", 30)
        shot(s, "11-damaged-preferences", "system")
    finally:
        s.close()


main()
