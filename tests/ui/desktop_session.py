"""A private desktop session for driving the real window as a user or screen reader would.

Starts its own Xvfb, D-Bus session bus and AT-SPI bus, then the HTTPS test server (with a test
CA) and the device simulator on demand, and the application itself; finds controls through the
accessibility tree (pyatspi) and clicks them with xdotool. Every wait has a deadline.
"""
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

SOURCE_DIR = os.environ.get("HALVORINE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN_DIR = os.environ.get("HALVORINE_TEST_BIN_DIR", os.path.join(SOURCE_DIR, "build"))
TOOL = os.environ.get("HALVORINE_TOOL", os.path.join(BIN_DIR, "src", "app", "halvorine_update_tool"))
DEVSIM = os.path.join(BIN_DIR, "tools", "devsim", "halvorine_devsim")


def resign_mirror(root):
    """Signs the release documents below `root` with the test keys, as the default build requires."""
    subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "make_release_mirror"), "--resign", BIN_DIR, root],
                   check=True, stdout=subprocess.DEVNULL)


class Timeout(AssertionError):
    pass


def wait_for(what, condition, deadline_s=20.0, step_s=0.05):
    """The condition's first true value; fails naming `what` when the deadline passes first."""
    end = time.monotonic() + deadline_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Timeout(f"not within {deadline_s} s: {what}")
        time.sleep(step_s)


class DesktopSession:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="hv_desktop_")
        self.processes = []
        self.env = dict(os.environ)
        self._start_display()
        self._start_buses()
        self.app = None
        self.begin_test()

    # pyatspi stays bound to the first bus it saw, so one session serves a whole test run;
    # each test gets fresh peers, preferences and application.
    def begin_test(self):
        self.test_processes = []
        self.test_dir = tempfile.mkdtemp(prefix="test_", dir=self.dir)

    def end_test(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        self.app = None
        for p in reversed(self.test_processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            if p.stdout:
                p.stdout.close()
        self.begin_test()

    # -- the session ---------------------------------------------------------------------------
    def _spawn(self, args, per_test=False, **kw):
        p = subprocess.Popen(args, env=kw.pop("env", self.env), **kw)
        (self.test_processes if per_test else self.processes).append(p)
        return p

    def _start_display(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                    pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        end = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > end:
                raise Timeout("Xvfb did not report its display")
            chunk = os.read(r, 16)
            if not chunk:
                raise Timeout("Xvfb ended before reporting its display")
            number += chunk
        os.close(r)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_buses(self):
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stderr=subprocess.DEVNULL)
        # An application started before the accessibility bus answers never joins it: wait for it.
        ask = ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"]
        wait_for("the accessibility bus", lambda: subprocess.run(ask, env=self.env, capture_output=True).returncode == 0, 30)
        # pyatspi reads these from the process environment when it is first imported.
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        # The registry, which an application announces itself to, starts on its first call: make
        # that call now rather than racing the application's start.
        import pyatspi
        self.pyatspi = pyatspi
        wait_for("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None, 30)

    def close(self):
        self.end_test()
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- peers ---------------------------------------------------------------------------------
    def start_devsim(self, product, faults=(), extra_args=()):
        args = [DEVSIM, "--product", product, *extra_args]
        for f in faults:
            args += ["--fault", f]
        sim = self._spawn(args, per_test=True, stdout=subprocess.PIPE, text=True)
        line = wait_for("the simulator's port line", lambda: _line_with(sim, "HALVORINE_SERIAL_PORTS="))
        return line.split("=", 1)[1].strip()

    def start_https(self, files):
        """Serves `files` ({path: bytes}) over HTTPS on 127.0.0.1; returns its root address."""
        root = os.path.join(self.test_dir, "www")
        for path, body in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as out:
                out.write(body)
        resign_mirror(root)
        d = self.test_dir
        ssl = ["openssl"]
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(ssl + ["req", "-x509"] + ec + ["-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2",
                       "-subj", "/CN=Halvorine Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=keyCertSign,cRLSign"], **quiet)
        subprocess.run(ssl + ["req"] + ec + ["-keyout", f"{d}/server.key", "-out", f"{d}/server.csr",
                       "-subj", "/CN=127.0.0.1"], **quiet)
        with open(f"{d}/server.ext", "w") as ext:
            ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        subprocess.run(ssl + ["x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
                       "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "2", "-extfile", f"{d}/server.ext"],
                       **quiet)
        server = self._spawn(per_test=True, args=["python3", os.path.join(SOURCE_DIR, "tests", "support", "https_receiver.py"),
                                   f"{d}/server.pem", f"{d}/server.key", f"{d}/requests.jsonl", root],
                             stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        self.ca_file = f"{d}/ca.pem"
        return f"https://127.0.0.1:{port}/"

    # -- the application -----------------------------------------------------------------------
    def start_app(self, extra_env=None, config=None, tool=None):
        env = dict(self.env)
        env.update({
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
            "XDG_CONFIG_HOME": os.path.join(self.test_dir, "config"),
            "XDG_DATA_HOME": os.path.join(self.test_dir, "data"),
            "XDG_RUNTIME_DIR": self.dir,
        })
        if config is not None:
            folder = os.path.join(self.test_dir, "config", "Halvorine")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "halvorine_update_tool.conf"), "w") as out:
                out.write(config)
        env.update(extra_env or {})
        self.started_at = time.monotonic()
        self.app_log = os.path.join(self.test_dir, "app_output.txt")
        with open(self.app_log, "w") as out:
            self.app = subprocess.Popen([tool or TOOL], env=env, stdout=out, stderr=subprocess.STDOUT)
        return self.app

    def accessible_app(self, deadline_s=30):
        def find():
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                if a is not None and a.name == "halvorine_update_tool":
                    return a
            return None
        try:
            return wait_for("the application on the accessibility bus", find, deadline_s)
        except Timeout as e:
            raise Timeout(f"{e}\n{self.app_state()}") from None

    def app_state(self):
        """Whether the application still runs, and the end of what it printed: for a failure's message."""
        if self.app is None:
            return "the application was not started"
        code = self.app.poll()
        state = "is still running" if code is None else f"ended with exit status {code}"
        try:
            with open(self.app_log, errors="replace") as f:
                output = f.read()[-3000:]
        except OSError as e:
            output = f"(its output could not be read: {e})"
        return f"the application {state}; its output ends:\n{output}"

    def find_all(self, role=None, name=None, showing=True):
        root = self.accessible_app()
        found = []

        def walk(node, depth=0):
            if node is None or depth > 60:
                return
            try:
                matches = (role is None or node.getRoleName() == role) and (name is None or node.name == name)
                if matches and (not showing or node.getState().contains(self.pyatspi.STATE_SHOWING)):
                    found.append(node)
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return
        walk(root)
        return found

    def wait_control(self, role, name=None, deadline_s=20):
        return wait_for(f'{role} "{name}"', lambda: (self.find_all(role, name) or [None])[0], deadline_s)

    def connect_and_choose(self, release="Demo release", selector="Latest - 2.0.0"):
        """Scans, connects to the one product found, and chooses `release` in the release panel."""
        self.click_control("push button", "Scan for devices")
        self.click_control("push button", "Start Scan")
        self.click_control("push button", "Connect", 60)
        self.wait_control("label", "Connected to", 30)
        self.click(self.wait_control("push button", selector, 60))
        self.click(wait_for("the release row", lambda: [n for n in self.find_all(name=release)
                                                         if n.getRoleName() != "label"], 20)[0])
        # The panel slides away before the Update button under it can be clicked.
        wait_for("the release panel to close", lambda: not self.find_all("label", "Select a firmware package"), 10)

    def names(self, role):
        return [n.name for n in self.find_all(role)]

    def click(self, node):
        ext = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.env, check=True)

    def click_control(self, role, name, deadline_s=20):
        self.click(self.wait_control(role, name, deadline_s))

    def pixel(self, x, y):
        """The (r, g, b) the screen shows at a point (ImageMagick's import)."""
        out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                             env=self.env, capture_output=True, text=True, check=True).stdout
        values = out.splitlines()[-1].split("(", 1)[1].split(")", 1)[0].split(",")
        return tuple(int(float(v)) for v in values[:3])

    def extents(self, node):
        e = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def window_id(self):
        out = subprocess.run(["xdotool", "search", "--sync", "--name", "^Halvorine Update Tool$"], env=self.env,
                             capture_output=True, text=True, check=True, timeout=20).stdout.split()
        return int(out[0])

    def resize(self, width, height):
        """Resizes the window as a user dragging its edge would (Xvfb runs no window manager)."""
        subprocess.run(["xdotool", "windowsize", "--sync", str(self.window_id()), str(width), str(height)],
                       env=self.env, check=True, timeout=20)

    def screenshot(self, name):
        """The screen as a PNG in the test's folder, named for what it shows (for a person to look at)."""
        path = os.path.join(os.environ.get("HALVORINE_TEST_SCREENSHOTS", self.test_dir), name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=30)
        return path

    def request_close(self):
        """What the window manager sends for the title bar's close button or Alt+F4: the
        WM_DELETE_WINDOW client message (Xvfb runs no window manager to send it)."""
        _send_delete_request(self.env["DISPLAY"], self.window_id())

    def press(self, *keys):
        """Presses the keys one after the other in one go: they are queued together."""
        subprocess.run(["xdotool", "key", *keys], env=self.env, check=True)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _send_delete_request(display_name, window):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise AssertionError(f"cannot open display {display_name}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise AssertionError("the delete request could not be sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def _line_with(process, marker):
    line = process.stdout.readline()
    while line and marker not in line:
        line = process.stdout.readline()
    return line if line else None


def manifest(version, notes="- Faster scans"):
    return json.dumps({"schema_version": 1, "app_id": "com.halvorine.updatetool",
                       "platforms": {"windows": {"version": version, "url": "installers/setup.exe",
                                                 "release_notes": notes}}}).encode()
