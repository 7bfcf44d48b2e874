#!/usr/bin/python3
"""The whole-product update in the real desktop window, driven through the accessibility tree
under its own Xvfb, against the device simulator on pseudo-terminals and a release mirror (made
by scripts/make_release_mirror with halvorine_mkfw) served over HTTPS on 127.0.0.1."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BIN_DIR, SOURCE_DIR, DesktopSession, manifest, wait_for  # noqa: E402

SESSION = None
MIRROR = None


def setUpModule():
    global SESSION, MIRROR
    SESSION = DesktopSession()
    MIRROR = os.path.join(SESSION.dir, "mirror")
    subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "make_release_mirror"), BIN_DIR, MIRROR],
                   check=True, stdout=subprocess.DEVNULL)


def tearDownModule():
    SESSION.close()


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def mirror_files(edit=None):
    """{path: bytes} of the mirror plus the desktop manifest; `edit(product, manifest_dict)` may
    change a product's demo manifest."""
    files = {"desktop/manifest.json": manifest("1.0.0")}
    for folder, _, names in os.walk(MIRROR):
        for name in names:
            full = os.path.join(folder, name)
            files[os.path.relpath(full, MIRROR)] = _read(full)
    if edit:
        for product in ("vlt", "voran", "vrn_controller"):
            key = f"firmware/{product}/demo/manifest.json"
            data = json.loads(files[key])
            edit(product, data)
            files[key] = json.dumps(data).encode()
    return files


def three_modules(product, data):
    """The voran release without the radio and the spine assets: three modules to flash."""
    if product == "voran":
        for module in ("7", "10"):
            data.pop(module)


class UpdateWindowTest(unittest.TestCase):
    def setUp(self):
        self.s = SESSION
        self.addCleanup(SESSION.end_test)

    def open_product(self, files, product="voran", faults=(), rules=None):
        s = self.s
        root = s.start_https(files)
        if rules:
            with open(os.path.join(s.test_dir, "rules.json"), "w") as out:
                json.dump(rules, out)
        self.ports = s.start_devsim(product, faults)
        self.home = os.path.join(s.test_dir, "home")
        os.makedirs(os.path.join(self.home, "Downloads"))
        s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": self.ports,
                     "HOME": self.home})
        s.wait_control("label", "UPDATE TOOL", 30)
        s.click_control("push button", "Scan for devices")
        s.click_control("push button", "Start Scan")
        s.click_control("push button", "Connect", 40)
        s.wait_control("label", "Connected to", 20)

    def chips(self):
        """The status chips' texts in the page's order (they carry the module in their description)."""
        return [(n.description.split(": ")[0], n.name) for n in self.s.find_all("label")
                if n.description and ": " in n.description and n.name in
                ("Ready to update", "Up to date", "Pending", "Disconnected", "Required \u2013 Disconnected")]

    def dialog_rows(self):
        """(module, stage) of the progress dialog's rows."""
        return [(n.description, n.name) for n in self.s.find_all("label")
                if n.name in ("Queued", "Updating", "Done", "Failed", "Aborted", "Action Required") and n.description]

    def start_update(self):
        s = self.s
        # The main part's tooltip (its description) says when it can start.
        button = wait_for("the Update button ready to start",
                          lambda: [b for b in s.find_all("push button", "Update") if b.description == "Start update"], 30)[0]
        s.click(button)
        s.wait_control("label", "Update in Progress", 20)

    def open_ports(self):
        fds = os.path.join("/proc", str(self.s.app.pid), "fd")
        ports = set(self.ports.split(","))
        return [os.readlink(os.path.join(fds, f)) for f in os.listdir(fds)
                if os.readlink(os.path.join(fds, f)) in ports]

    def test_update_every_module_then_every_row_is_up_to_date(self):
        s = self.s
        hold = os.path.join(s.test_dir, "hold_releases")
        open(hold, "w").close()
        self.open_product(mirror_files(), rules={"/firmware/voran/releases.json": {"hold_while": hold}})
        # Connected before the release list came: every module waits for a release.
        wait_for("pending rows", lambda: len(self.chips()) >= 5 and all(c == "Pending" for _, c in self.chips()), 30)
        self.assertIn(("Gimbal Control Unit", "Pending"), self.chips())
        update = s.wait_control("push button", "Update")
        self.assertEqual(update.description, "Select a release first")
        os.remove(hold)
        selector = s.wait_control("push button", "Latest - 2.0.0", 30)
        s.click(selector)
        s.wait_control("label", "Select a firmware package")
        self.assertIn("latest", s.names("label"))
        s.click(wait_for("the release row", lambda: [n for n in s.find_all(name="Demo release")
                                                      if n.getRoleName() != "label"], 10)[0])
        wait_for("the panel to close", lambda: not s.find_all("label", "Select a firmware package"), 10)
        wait_for("ready rows", lambda: ("Gimbal Control Unit", "Ready to update") in self.chips(), 20)
        ready = [m for m, c in self.chips() if c == "Ready to update"]
        self.assertEqual(len(ready), 5, self.chips())

        self.start_update()
        # While the run goes on the dialog lists every planned module, some still to come.
        during = wait_for("every module listed mid-run",
                          lambda: (lambda rows: rows if len(rows) == 5 and any(st != "Done" for _, st in rows) else None)(
                              self.dialog_rows()), 120, 0.1)
        self.assertEqual(sorted(m for m, _ in during), sorted(ready))
        s.wait_control("push button", "Done", 240)
        self.assertEqual(sorted(self.dialog_rows()), sorted((m, "Done") for m in ready))
        s.wait_control("label", "5 devices updated successfully.")
        self.assertIn("Update Complete", s.names("label"))
        self.assertFalse(s.find_all("push button", "Download Log"))
        s.click_control("push button", "Done")
        wait_for("every row up to date after the hard refresh",
                 lambda: self.chips() and all(c == "Up to date" for _, c in self.chips()), 90)
        self.assertTrue(set(ready) <= {m for m, _ in self.chips()})

        s.click_control("push button", "Disconnect")
        s.wait_control("push button", "Scan Again", 20)
        wait_for("no port left open", lambda: not self.open_ports(), 10)

    def test_a_module_failing_every_attempt_ends_red_with_the_log(self):
        s = self.s
        self.open_product(mirror_files(three_modules), faults=["0:failFlashes=4"])
        wait_for("ready rows", lambda: len([c for _, c in self.chips() if c == "Ready to update"]) == 3, 30)
        self.start_update()
        wait_for("the retry shown", lambda: [n for n in s.find_all("label") if "\u2022 Attempt " in n.name], 120, 0.1)
        s.wait_control("push button", "Done", 240)
        s.wait_control("label", "2 succeeded, 1 failed, 0 aborted.")
        self.assertEqual([stage for _, stage in self.dialog_rows()].count("Failed"), 1)
        s.click_control("push button", "Download Log")
        saved = wait_for("the saved-log banner", lambda: [n for n in s.find_all("label") if n.name.startswith("Log saved to ")], 10)
        path = saved[0].name[len("Log saved to "):]
        self.assertTrue(path.startswith(os.path.join(self.home, "Downloads")), path)
        self.assertTrue(os.path.getsize(path) > 0)
        s.click_control("push button", "Done")
        wait_for("the failed module still ready after the refresh",
                 lambda: [c for _, c in self.chips()].count("Ready to update") == 1, 90)

    def test_abort_during_the_second_of_three_modules(self):
        s = self.s
        # Each flash's first segment is answered 1 s late, so the click lands inside the second flash.
        self.open_product(mirror_files(three_modules), faults=["0:eraseMs=1000"])
        wait_for("ready rows", lambda: len([c for _, c in self.chips() if c == "Ready to update"]) == 3, 30)
        self.start_update()
        wait_for("the second module flashing",
                 lambda: [st for _, st in self.dialog_rows()] == ["Done", "Updating", "Queued"], 120, 0.05)
        s.click_control("push button", "Abort Update")
        s.wait_control("label", "Aborting Update", 10)
        s.wait_control("push button", "Done", 60)
        self.assertEqual([st for _, st in self.dialog_rows()], ["Done", "Aborted", "Aborted"])
        s.wait_control("label", "1 succeeded, 0 failed, 2 aborted.")
        self.assertIn("Aborting Update", s.names("label"), "the title keeps saying so")
        self.assertTrue(s.find_all("push button", "Download Log"))
        s.click_control("push button", "Done")
        wait_for("two modules still to update after the refresh",
                 lambda: [c for _, c in self.chips()].count("Ready to update") == 2, 90)


    def test_a_product_unplugged_mid_update_leaves_the_page_disconnected_and_the_next_product_untouched(self):
        """A's cable is pulled in the middle of a module and product B, never given to the tool,
        is plugged in under A's freed names at once: the run ends as a disconnection, B receives
        nothing, and the page offers nothing that would reach the port again."""
        s = self.s
        links, control, record = (os.path.join(s.test_dir, n) for n in ("links", "control", "record"))
        os.makedirs(record)
        root = s.start_https(mirror_files())
        # Paced, so that a module's flash lasts long enough to pull the cable in the middle of it.
        s.start_devsim("vlt", extra_args=["--product", "vlt", "--links", links, "--control", control,
                                          "--record", record, "--pace-baud", "115200"])
        a_port = os.path.join(links, "vlt0", "port0")
        home = os.path.join(s.test_dir, "home")
        os.makedirs(os.path.join(home, "Downloads"))
        s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file,
                     "HALVORINE_SERIAL_PORTS": os.path.join(links, "vlt0"), "HOME": home})
        s.wait_control("label", "UPDATE TOOL", 30)
        s.connect_and_choose()
        self.start_update()

        def port_log(n):
            path = os.path.join(record, f"port{n}.log")
            return open(path, errors="replace").read() if os.path.exists(path) else ""
        wait_for("a module's third segment on A's control unit", lambda: port_log(0).count("rx segment") >= 3, 120, 0.05)
        with open(control, "w") as fifo:
            fifo.write("unplug 0\nplug 1 as 0\n")

        summary = wait_for("the disconnection said in the dialog", lambda: [
            n.name for n in s.find_all("label") if n.name.startswith("The product was disconnected from ")], 30)[0]
        self.assertEqual(summary.splitlines()[0], f"The product was disconnected from {a_port}")
        self.assertNotIn("failed", summary.splitlines()[0])
        self.assertFalse(s.find_all("push button", "Retry failed modules"), "nothing to retry on a port that went away")
        s.click_control("push button", "Done")
        s.wait_control("label", "Disconnected from", 20)
        self.assertFalse(s.find_all("label", "Connected to"))
        update = s.wait_control("push button", "Update")
        self.assertEqual(update.description, "The product is disconnected; connect it again and scan for devices")
        # Qt Quick does not tell the accessibility tree that a button is off, so press them: nothing
        # reaches the port (the page would show its progress dialog or its refresh overlay).
        before = port_log(0)
        s.click(update)
        s.click(s.wait_control("push button", "Refresh"))
        subprocess.run(["sleep", "2"])
        self.assertFalse(s.find_all("label", "Update in Progress"), "Update stays off")
        self.assertFalse(s.find_all("label", "Connecting..."), "Refresh stays off")
        self.assertEqual(port_log(0), before)
        s.wait_control("label", "Disconnected from")
        # B (ports 2 and 3) never received a segment, a query or an action.
        for n in (2, 3):
            self.assertNotIn("rx segment", port_log(n))
            for line in port_log(n).splitlines():
                if "wire bytes received=" in line:
                    self.assertIn("received=0 ", line, port_log(n))


class ReleaseChoiceWindowTest(unittest.TestCase):
    """Joining beta and unlocking a patch, and a release list that does not load."""

    RELEASES = {"schema_version": 1, "product": "vlt", "releases": [
        {"name": "Demo release", "version": "2.0.0", "package_key": "demo", "channel": "release",
         "release_date": "01/15/2026", "release_notes": "## Changes\n- Smoother pan", "live": True},
        {"name": "Early bird", "version": "2.1.0-b1", "package_key": "demo", "channel": "beta",
         "release_date": "02/01/2026", "release_notes": "", "live": True},
        {"name": "patch-1234abcd", "version": "2.0.1", "package_key": "demo", "channel": "patch",
         "release_date": "02/02/2026", "release_notes": "", "live": True}]}

    def setUp(self):
        self.s = SESSION
        self.addCleanup(SESSION.end_test)

    def open_vlt(self, files, rules=None):
        s = self.s
        root = s.start_https(files)
        if rules:
            with open(os.path.join(s.test_dir, "rules.json"), "w") as out:
                json.dump(rules, out)
        ports = s.start_devsim("vlt")
        s.start_app({"HALVORINE_RELEASE_URL": root, "HALVORINE_CA_FILE": s.ca_file, "HALVORINE_SERIAL_PORTS": ports})
        s.wait_control("label", "UPDATE TOOL", 30)
        s.click_control("push button", "Scan for devices")
        s.click_control("push button", "Start Scan")
        s.click_control("push button", "Connect", 40)

    def type_into(self, node, text):
        s = self.s
        s.click(node)
        subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], env=s.env, check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=s.env, check=True)

    def test_join_beta_and_unlock_a_patch(self):
        s = self.s
        files = mirror_files()
        files["firmware/vlt/releases.json"] = json.dumps(self.RELEASES).encode()
        self.open_vlt(files)
        selector = s.wait_control("push button", "Latest - 2.0.0", 30)
        # The connecting overlay takes clicks until the product has answered.
        wait_for("the overlay gone", lambda: not s.find_all("label", "Connecting..."), 30)
        s.click(selector)
        s.click_control("page tab", "Beta")
        s.wait_control("push button", "Join beta program")
        self.assertIn("You can leave at any time", s.names("label"))
        s.click_control("push button", "Join beta program")
        s.wait_control("label", "Beta releases are lightly tested. Use at your own risk")
        self.assertTrue([n for n in s.find_all(name="Early bird") if n.getRoleName() != "label"])
        self.assertFalse(s.find_all(name="patch-1234abcd"), "a patch is hidden until unlocked")
        store = os.path.join(s.test_dir, "config", "Halvorine", "halvorine_update_tool.conf")
        wait_for("isBetaUser stored", lambda: "isBetaUser=true" in open(store).read(), 5)

        s.click_control("push button", "Enter Patch ID")
        field = s.wait_control("text", "Patch ID")
        self.type_into(field, "patch-0000")
        s.click_control("push button", "Add Patch")
        s.wait_control("label", "Patch ID invalid", 10)
        self.type_into(field, "patch-1234abcd")
        s.press("Return")
        s.wait_control("label", "Patch unlocked. Select it from the list above.", 10)
        self.assertFalse(s.find_all("label", "Patch ID invalid"))
        self.assertIn("patch", s.names("label"))
        row = wait_for("the patch row", lambda: [n for n in s.find_all(name="patch-1234abcd") if n.getRoleName() != "label"], 10)
        s.click(row[0])
        s.wait_control("push button", "Patch - patch-1234abcd", 20)
        # The panel closes with the choice; a click while it is still there would land on it.
        wait_for("the panel closed", lambda: not s.find_all("label", "Select a firmware package"), 10)

        # The notes dialog of the chosen release: blank notes say so.
        s.click_control("push button", "release notes")
        s.wait_control("label", "2.0.1")
        s.wait_control(None, "No release notes provided.", 10)

    def test_a_release_list_that_fails_leaves_the_page_usable(self):
        s = self.s
        self.open_vlt(mirror_files(), rules={"/firmware/vlt/releases.json": {"status": 500}})
        s.wait_control("label", "Failed to fetch releases from server.", 30)
        s.wait_control("push button", "Failed to load releases", 30)
        update = s.wait_control("push button", "Update")
        self.assertEqual(update.description, "Select a release first")
        # Refresh still works: the overlay comes and goes, the rows stay.
        s.click_control("push button", "Refresh")
        wait_for("the overlay gone", lambda: not s.find_all("label", "Connecting..."), 30)
        self.assertTrue(s.find_all("label", "Pending"))
        # The cause is on the page, readable, with Retry; once the server answers again, Retry
        # loads the releases and the rows leave "Pending".
        s.wait_control("label", "The release server did not send the release list: "
                                "the server answered 500 (internal server error).")
        s.screenshot("release-list-failed-retry")
        os.remove(os.path.join(s.test_dir, "rules.json"))
        s.click_control("push button", "Retry")
        s.wait_control("push button", "Latest - 2.0.0", 30)
        wait_for("the rows out of Pending", lambda: not s.find_all("label", "Pending"), 30)
        self.assertFalse(s.find_all("push button", "Retry"))
        s.click_control("push button", "Disconnect")
        s.wait_control("push button", "Scan Again", 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
