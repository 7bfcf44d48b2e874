#!/usr/bin/env python3
"""The packaged Windows program under Wine, run from its unpacked zip (not from the build tree, so
a DLL missing from the zip fails here), and its installer installed and uninstalled.

usage: packaged_program_test.py PACKAGE_DIR LINUX_BUILD_DIR

PACKAGE_DIR is what scripts/build-windows made (the zip and the installer); LINUX_BUILD_DIR a
Linux build of the same sources (scripts/build): its halvorine_update_tool is the reference for
every text the Windows program prints, and its halvorine_devsim and halvorine_mkfw (through
scripts/make_release_mirror) are the peers. Each check prints one line; the run fails if any
check failed. A fresh Wine prefix in a temporary folder, no display, and (where the kernel lets
this process have its own network namespace) no network but 127.0.0.1.
"""
import glob
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "halvorine_update_tool"
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
MISSING_DESKTOP = "The desktop interface is not part of this build: give a command."

failures = []


def check(name, ok, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f"\n     {detail}" if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(name)
    return ok


def text(data):
    """Output as text with Windows line ends made Unix ones (the program writes in text mode)."""
    return data.decode("utf-8", errors="replace").replace("\r\n", "\n")


class Wine:
    """A fresh Wine prefix held by one persistent Wine server (HKLM\\HARDWARE is rebuilt whenever a
    server starts, so the serial device map set below lasts only while this one runs)."""

    def __init__(self, root):
        self.root = root
        self.prefix = os.path.join(root, "prefix")
        home = os.path.join(root, "home")
        os.makedirs(home)
        os.makedirs(self.prefix)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WINEDEBUG")}
        self.env.update(WINEPREFIX=self.prefix, HOME=home, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d")
        for name in ("HALVORINE_SERIAL_PORTS", "HALVORINE_RELEASE_URL", "HALVORINE_CA_FILE"):
            self.env.pop(name, None)
        # The server's own diagnostics (an object dump when a client goes away mid-call) are no checks' output.
        subprocess.run([WINESERVER, "-p"], env=self.env, stderr=subprocess.DEVNULL, check=True)
        started = time.monotonic()
        subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        print(f"wine prefix ready in {time.monotonic() - started:.0f} s", flush=True)
        # Wine ends its own service processes a few seconds after the last program in the prefix
        # ended, and the next program starts them again; one that starts while the old ones are
        # still going waits up to 20 s for services that do not come. A program that waits on its
        # input for the whole run keeps them up.
        self.keeper = subprocess.Popen([WINE, "cmd", "/c", "pause"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, stderr=subprocess.DEVNULL)
        self.keeper.stdin.close()
        self.keeper.wait()

    def run(self, args, env=None, timeout=120):
        full = dict(self.env, **(env or {}))
        try:
            p = subprocess.run([WINE] + args, env=full, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            return None, text(e.stdout or b""), text(e.stderr or b"") + f"(still running after {timeout} s)"
        return p.returncode, text(p.stdout), text(p.stderr)

    def reg(self, *args):
        subprocess.run([WINE, "reg"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)

    def unix_path(self, windows_path):
        p = subprocess.run([WINE, "winepath", "-u", windows_path], env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120, check=True)
        return text(p.stdout).strip()

    def folder(self, variable):
        """A folder of the Windows user, as Windows names it (%APPDATA%, %TEMP%, ...)."""
        code, out, _ = self.run(["cmd", "/c", "echo", f"%{variable}%"])
        return out.strip()


def linux(build, args, env=None):
    full = {k: v for k, v in os.environ.items() if not k.startswith("HALVORINE_")}
    full.update(env or {})
    home = tempfile.mkdtemp(prefix="hv-linux-home.")
    full.update(HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
    try:
        p = subprocess.run([os.path.join(build, "src/app", NAME)] + args, env=full, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        return p.returncode, text(p.stdout), text(p.stderr)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def windows_words(text):
    """The help of the Linux build in the words the Windows build uses for its platform: the
    program's name as typed, COM ports and their names, and a Windows path."""
    text = re.sub(r"(^|[ \"])halvorine_update_tool(?= )", r"\1halvorine_update_tool.exe", text, flags=re.M)
    return (text.replace("serial port", "COM port").replace("./firmware/gcu.bin", ".\\firmware\\gcu.bin")
            .replace("/dev/ttyUSB0,/dev/ttyUSB1", "COM3,COM4"))


def same_as_linux(name, wine_run, linux_run, compare_err=True, help_text=False):
    w_code, w_out, w_err = wine_run
    l_code, l_out, l_err = linux_run
    if help_text:
        l_out, l_err = windows_words(l_out), windows_words(l_err)
    ok = w_code == l_code and w_out == l_out and (not compare_err or w_err == l_err)
    return check(name, ok, f"exit {w_code} (Linux {l_code})\n     out: {w_out[:300]!r}\n     Linux: {l_out[:300]!r}"
                           f"\n     err: {w_err[:300]!r}\n     Linux: {l_err[:300]!r}")


def command_line_checks(wine, exe, build):
    same_as_linux("--version", wine.run([exe, "--version"]), linux(build, ["--version"]))
    same_as_linux("help", wine.run([exe, "help"]), linux(build, ["help"]), help_text=True)
    code, out, err = wine.run([exe])
    _, usage, _ = linux(build, ["help"])
    usage = windows_words(usage)
    check("no arguments: the desktop is not part of this build, the usage, exit 2",
          code == 2 and out == "" and err == MISSING_DESKTOP + "\n" + usage, f"exit {code}: {err[:200]!r}")
    for command in ("scan", "query", "sysaction", "flash", "releases", "update"):
        same_as_linux(f"{command} --help", wine.run([exe, command, "--help"]), linux(build, [command, "--help"]),
                      help_text=True)
    usage_errors = [["nonsense"], ["HELP"], ["-v"], ["-v", "debug", "scan"], ["query", "--bogus"], ["flash"],
                    ["releases", "--product", "nothing"], ["update", "--release"], ["sysaction"]]
    for args in usage_errors:
        same_as_linux("usage error: " + " ".join(args), wine.run([exe] + args), linux(build, args))

    # Text outside ASCII: through a pipe the program's UTF-8 arrives as it is; through a console
    # (Wine makes one on a terminal) it arrives intact only when the console's code page is UTF-8.
    word = "prüfe-µ-€-Ωmega"
    expected = f'Error: unknown command "{word}".'
    code, _, err = wine.run([exe, word])
    check("non-ASCII argument and output through a pipe", code == 2 and expected in err, repr(err[:200]))
    code, shown = run_on_terminal(wine, [exe, word])
    check("non-ASCII output through the console (its code page)", code == 2 and expected in shown, repr(shown[:300]))


def run_on_terminal(wine, args, timeout=120):
    """Runs on a pseudo-terminal, so Wine gives the program a console (shown through the
    terminal with cursor movements, made plain text here)."""
    controller, terminal = pty.openpty()
    p = subprocess.Popen([WINE] + args, env=wine.env, stdin=terminal, stdout=terminal, stderr=terminal,
                         start_new_session=True)
    os.close(terminal)
    shown = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([controller], [], [], 1)
        if ready:
            try:
                chunk = os.read(controller, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        elif p.poll() is not None:
            break
    os.close(controller)
    try:
        code = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        code = None
    plain = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text(shown))
    plain = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", plain)
    return code, plain.replace("\r", "")


def make_certificates(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)
    openssl("req", "-x509", *ec, "-keyout", f"{folder}/ca.key", "-out", f"{folder}/ca.pem", "-days", "2",
            "-subj", "/CN=Halvorine Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", f"{folder}/server.key", "-out", f"{folder}/server.csr", "-subj", "/CN=127.0.0.1")
    with open(f"{folder}/server.ext", "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{folder}/server.csr", "-CA", f"{folder}/ca.pem", "-CAkey", f"{folder}/ca.key",
            "-CAcreateserial", "-out", f"{folder}/server.pem", "-days", "2", "-extfile", f"{folder}/server.ext")
    openssl("x509", "-in", f"{folder}/ca.pem", "-outform", "DER", "-out", f"{folder}/ca.der")


def trust_in_prefix(wine, der_file):
    """The test CA in the prefix's own root store (the registry store Windows' certificate engine,
    and Wine's, reads), as an administrator would add it: the serialized certificate under its
    SHA-1 thumbprint."""
    import hashlib
    import struct
    der = open(der_file, "rb").read()
    thumb = hashlib.sha1(der).hexdigest().upper()
    blob = struct.pack("<III", 32, 1, len(der)) + der  # CERT_CERT_PROP_ID, encoding, length, certificate
    key = f"HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\{thumb}"
    wine.reg("add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex().upper(), "/f")


def releases_checks(wine, exe, build, work):
    mirror = os.path.join(work, "mirror")
    subprocess.run(["bash", os.path.join(SOURCE, "scripts/make_release_mirror"), build, mirror], check=True)
    mirror_url = "file://" + mirror + "/"
    windows_url = "file:///Z:" + mirror + "/"
    for args in (["releases"], ["releases", "--json"], ["releases", "--product", "vlt"]):
        same_as_linux(" ".join(args) + " from a file:// mirror given as a Windows path",
                      wine.run([exe] + args, {"HALVORINE_RELEASE_URL": windows_url}),
                      linux(build, args, {"HALVORINE_RELEASE_URL": mirror_url}))

    certificates = os.path.join(work, "certificates")
    os.makedirs(certificates)
    make_certificates(certificates)
    record = os.path.join(work, "requests.jsonl")
    server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests/support/https_receiver.py"),
                               f"{certificates}/server.pem", f"{certificates}/server.key", record, mirror],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        url = f"https://127.0.0.1:{port}/"
        ca_windows = "Z:" + certificates.replace("/", "\\") + "\\ca.pem"
        reference = linux(build, ["releases", "--json"],
                          {"HALVORINE_RELEASE_URL": url, "HALVORINE_CA_FILE": f"{certificates}/ca.pem"})
        # The tool's own CA file: Qt's Schannel backend hands the CAs to the certificate chain
        # engine as its exclusive root store; whether Wine honours that decides this check.
        own_ca = wine.run([exe, "releases", "--json"], {"HALVORINE_RELEASE_URL": url, "HALVORINE_CA_FILE": ca_windows})
        ca_file_ok = own_ca[0] == reference[0] and own_ca[1] == reference[1]
        print(f"note HALVORINE_CA_FILE through Schannel under Wine: "
              f"{'honoured' if ca_file_ok else 'not honoured: ' + own_ca[2].strip()[:300]}", flush=True)
        # Without any trust the server is refused, with the cause said. The TLS library's own words
        # close the line in brackets (OpenSSL's on Linux, Schannel's here): the rest is the same.
        code, out, err = wine.run([exe, "releases"], {"HALVORINE_RELEASE_URL": url})
        _, _, linux_err = linux(build, ["releases"], {"HALVORINE_RELEASE_URL": url})
        kept = re.match(r"(.* not trusted or not valid) \(", linux_err.strip().splitlines()[-1])
        check("releases over HTTPS from an untrusted server is refused as on Linux (exit 4)",
              code == 4 and kept is not None and kept.group(1) in err,
              f"exit {code}: {err[:300]!r}; Linux: {linux_err[-300:]!r}")
        trust_in_prefix(wine, f"{certificates}/ca.der")
        for args in (["releases"], ["releases", "--json"]):
            same_as_linux(" ".join(args) + " over HTTPS through Schannel, the test CA trusted by Windows",
                          wine.run([exe] + args, {"HALVORINE_RELEASE_URL": url}),
                          linux(build, args, {"HALVORINE_RELEASE_URL": url, "HALVORINE_CA_FILE": f"{certificates}/ca.pem"}),
                          compare_err=False)
    finally:
        server.terminate()
        server.wait()
    return windows_url, mirror


def start_simulator(build, work, product="vlt"):
    devsim = subprocess.Popen([os.path.join(build, "tools/devsim/halvorine_devsim"), "--product", product,
                               "--record", os.path.join(work, "devsim")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ports = []
    for line in devsim.stdout:
        if line.startswith("HALVORINE_SERIAL_PORTS="):
            ports = line.strip().split("=", 1)[1].split(",")
            break
    return devsim, ports


def link_com_ports(wine, ports, first=5):
    """COMn -> the simulator's pseudo-terminals: links in the prefix's dosdevices, and the
    registry's serial device map (which the tool lists ports from) naming them."""
    key = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
    wine.reg("delete", key, "/va", "/f")
    names = []
    for i, port in enumerate(ports):
        name = f"COM{first + i}"
        link = os.path.join(wine.prefix, "dosdevices", name.lower())
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(port, link)
        wine.reg("add", key, "/v", f"\\Device\\Serial{first + i}", "/t", "REG_SZ", "/d", name, "/f")
        names.append(name)
    return names


def device_checks(wine, exe, build, work, windows_url):
    devsim, ports = start_simulator(build, work)
    try:
        if not check("simulator started", len(ports) > 0):
            return
        names = link_com_ports(wine, ports)
        code, out, err = wine.run([exe, "scan", "--json"], timeout=180)
        listed = []
        try:
            listed = sorted(p.get("port") for p in json.loads(out).get("ports", []))
        except ValueError:
            pass
        check("scan --json lists the COM ports of the registry's serial device map", listed == sorted(names),
              f"exit {code}, listed {listed}, expected {names}\n     out: {out[:400]!r}\n     err: {err[:300]!r}")
        # Wine 8's serial driver never carries a device's answer to the program: Qt's Windows port
        # waits for received bytes with WaitCommEvent on an overlapped handle tied to a completion
        # port and no event, and starts a read only when that wait's completion arrives. Wine runs
        # such a wait synchronously (the caller's thread blocks until an event) and posts no
        # completion when it ends. On a pseudo-terminal the wait ends at once (its poll of the modem
        # lines, TIOCMGET, fails), so the request goes out and the answer sits unread; where the
        # modem lines do answer, the wait blocks the program before it sends anything. The serial
        # code's own part is covered below on lines where nothing answers (serial_line_checks).
        code, out, err = wine.run([exe, "query", "-p", names[0]], timeout=180)
        print(f"note query {names[0]} through Wine: exit {code}: "
              f"{(out + err).strip().splitlines()[-1:] if (out + err).strip() else ''}", flush=True)
    finally:
        devsim.terminate()
        devsim.wait()

    # The log in the roaming application data folder; the firmware cache in the user's
    # temporary folder (a flash from the server downloads before it opens its port).
    appdata = wine.unix_path(wine.folder("APPDATA"))
    log_file = os.path.join(appdata, "Halvorine", NAME, "logs", "app.log")
    check("the log file is in %APPDATA%\\Halvorine\\halvorine_update_tool\\logs", os.path.isfile(log_file), log_file)
    manifest = json.load(open(os.path.join(work, "mirror/firmware/vlt/demo/manifest.json")))
    firmware_id = sorted(manifest, key=int)[0]
    code, out, err = wine.run([exe, "flash", f"vlt:demo:{firmware_id}", "-p", "COM40"],
                              {"HALVORINE_RELEASE_URL": windows_url}, timeout=180)
    temp = wine.unix_path(wine.folder("TEMP"))
    cached = glob.glob(os.path.join(temp, "fw_cache", "**", manifest[firmware_id]["filename"]), recursive=True)
    check("a downloaded firmware lands in %TEMP%\\fw_cache", len(cached) == 1,
          f"exit {code}, found {cached} under {temp}\n     out: {out[-400:]!r}\n     err: {err[-300:]!r}")
    check("a missing COM port ends the flash as a port problem (exit 3) with the port's cause",
          code == 3 and "cannot open port COM40: " in err,
          f"exit {code}\n     out: {out[-400:]!r}\n     err: {err[-300:]!r}")
    # The command line keeps no preferences: no settings in the registry. Asked of the running
    # registry (the prefix's user.reg is written only when Wine saves it, which the program that
    # keeps the prefix's services up delays).
    code, out, err = wine.run(["reg", "query", "HKCU\\Software\\Halvorine"])
    control, _, _ = wine.run(["reg", "query", "HKCU\\Software\\Wine"])  # a key that is there is found
    check("the command line writes no preferences", control == 0 and code != 0 and "Halvorine\\" not in out,
          f"exit {code} (a key that is there: exit {control})\n     out: {out[-400:]!r}")


class SilentLine:
    """A pseudo-terminal where nothing answers: this test holds its controlling side, keeps what
    the program sends and samples the terminal side's line settings while the program holds it.
    A pseudo-terminal keeps no parity bit (the kernel clears PARENB on it); Wine's input parity
    check (INPCK), which it sets for a parity and clears for none, and PARODD are what remain of it."""

    def __init__(self):
        self.controller, self.terminal = pty.openpty()
        self.path = os.ttyname(self.terminal)
        os.set_blocking(self.controller, False)
        self.sent = b""
        self.settings = set()
        self._stop = threading.Event()
        self._watcher = threading.Thread(target=self._watch, daemon=True)
        self._watcher.start()

    def _watch(self):
        while not self._stop.is_set():
            try:
                self.sent += os.read(self.controller, 65536)[:4096 - len(self.sent)]
            except OSError:  # nothing to read (or the program has not opened it yet)
                pass
            iflag, _, cflag, _, _, speed, _ = termios.tcgetattr(self.terminal)
            self.settings.add((speed, bool(iflag & termios.INPCK), bool(cflag & termios.PARODD),
                               cflag & termios.CSIZE == termios.CS8, bool(cflag & termios.CSTOPB),
                               bool(cflag & termios.CRTSCTS)))
            self._stop.wait(0.005)

    def close(self):
        self._stop.set()
        self._watcher.join()
        os.close(self.controller)
        os.close(self.terminal)


# Line settings as SilentLine samples them: speed, parity checked, odd parity, 8 data bits, 2 stop bits, RTS/CTS.
LINE_921600_8N1 = (termios.B921600, False, False, True, False, False)
LINE_115200_8E1 = (termios.B115200, True, False, True, False, False)


def on_silent_lines(wine, exe, build, windows_args, linux_args, port="COM20"):
    """Runs the Windows program with COMn linked to one silent line and, meanwhile, the Linux build
    on another; the Linux run's texts name its line (and files) as the Windows run does."""
    windows_line, linux_line = SilentLine(), SilentLine()
    link = os.path.join(wine.prefix, "dosdevices", port.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(windows_line.path, link)
    reference = {}
    linux_run = threading.Thread(target=lambda: reference.update(
        run=linux(build, [a.replace("LINE", linux_line.path) for a in linux_args])))
    linux_run.start()
    try:
        windows = wine.run([exe] + [a.replace("LINE", port) for a in windows_args], timeout=180)
    finally:
        linux_run.join()
        windows_line.close()
        linux_line.close()
        os.remove(link)
    code, out, err = reference["run"]
    return windows, (code, out.replace(linux_line.path, port), err.replace(linux_line.path, port)), windows_line, linux_line


def serial_line_checks(wine, exe, build, work):
    """The Windows serial code where no device is needed: the line it sets up, what it sends, and
    how it ends when nothing answers or the port cannot be opened, each as the Linux build does."""
    windows, reference, line, linux_line = on_silent_lines(wine, exe, build, ["query", "-p", "LINE"],
                                                           ["query", "-p", "LINE"])
    same_as_linux("query of a COM port where nothing answers times out as on Linux (exit 3)", windows, reference)
    check("query: the request reaches the line at 921600 8N1, the bytes Linux sends",
          LINE_921600_8N1 in line.settings and line.sent == linux_line.sent and line.sent != b"",
          f"settings {sorted(line.settings)}\n     sent {line.sent[:64].hex()} (Linux {linux_line.sent[:64].hex()})")

    image = os.path.join(work, "basecam_mcu.bin")
    subprocess.run([os.path.join(build, "tools/mkfw/halvorine_mkfw"), "basecam-mcu", "--version", "2.73.4.180",
                    "-o", image], check=True, stdout=subprocess.DEVNULL)
    windows_image = "Z:" + image.replace("/", "\\")
    windows, reference, line, linux_line = on_silent_lines(
        wine, exe, build, ["flash", windows_image, "-t", "11", "--recovery", "manual", "-p", "LINE"],
        ["flash", image, "-t", "11", "--recovery", "manual", "-p", "LINE"])
    reference = (reference[0], reference[1].replace(image, windows_image), reference[2])
    # The failure's sentence ends with the command that retries it, in each system's own words
    # (program name, paths, port): the sentences match up to it.
    retry = "; to retry, run: "
    w_err, l_err = windows[2], reference[2]
    same_as_linux("Basecam recovery flash where no bootloader answers fails as on Linux (exit 5)",
                  (windows[0], windows[1], w_err.split(retry)[0]), (reference[0], reference[1], l_err.split(retry)[0]))
    check("the retry command names the Windows program and the COM port",
          retry + "halvorine_update_tool.exe flash " + windows_image in w_err and "-p COM" in w_err.split(retry)[-1],
          f"{w_err[-200:]!r}")
    check("recovery flash: the bootloader's sync reaches the line at 115200 8E1, the bytes Linux sends",
          LINE_115200_8E1 in line.settings and line.sent == linux_line.sent and line.sent != b"",
          f"settings {sorted(line.settings)}\n     sent {line.sent[:64].hex()} (Linux {linux_line.sent[:64].hex()})")

    same_as_linux("query of a COM port that does not exist (exit 3)", wine.run([exe, "query", "-p", "COM40"]),
                  linux(build, ["query", "-p", "COM40"]))
    # A COM name linked to a plain file: Wine opens it as a file, and the port set-up refuses it.
    plain = os.path.join(work, "not-a-port")
    open(plain, "w").close()
    link = os.path.join(wine.prefix, "dosdevices", "com21")
    os.symlink(plain, link)
    try:
        code, out, err = wine.run([exe, "query", "-p", "COM21"])
    finally:
        os.remove(link)
    l_code, l_out, l_err = linux(build, ["query", "-p", plain])
    cause = re.fullmatch(r"Error: cannot open port COM21: (\S.*)\n", err)
    check("query of a COM port linked to a plain file: cannot open, with its cause, exit 3 as on Linux",
          code == l_code == 3 and out == l_out.replace(plain, "COM21") and cause is not None
          and l_err.startswith(f"Error: cannot open port {plain}: "),
          f"exit {code} (Linux {l_code}): {out!r} {err!r}; Linux: {l_out!r} {l_err!r}")


def interrupt_check(wine, exe):
    """Ctrl-C as Wine delivers it: SIGINT to the program's process becomes a CTRL_C_EVENT for the
    console handler; the watching bench stops and prints its summary."""
    p = subprocess.Popen([WINE, exe, "update", "--all", "--watch", "--yes"], env=dict(wine.env, HALVORINE_SERIAL_PORTS="COM41"),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = b""
    deadline = time.monotonic() + 120
    while b"press Ctrl-C to stop" not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([p.stdout, p.stderr], [], [], 1)
        for stream in ready:
            seen += os.read(stream.fileno(), 65536)
        if p.poll() is not None:
            break
    time.sleep(1)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        check("Ctrl-C ends the watching bench through the console handler", False, "still running 60 s after Ctrl-C")
        return
    shown = text(seen + out + err)
    check("Ctrl-C ends the watching bench through the console handler",
          p.returncode in (0, 3) and "press Ctrl-C to stop" in shown, f"exit {p.returncode}: {shown[-400:]!r}")


def installer_checks(wine, installer):
    shutil.copy(installer, os.path.join(wine.root, "setup.exe"))
    setup = "Z:" + os.path.join(wine.root, "setup.exe").replace("/", "\\")
    code, _, err = wine.run([setup, "/S", "/ADDTOPATH"], timeout=300)
    program_files = wine.folder("ProgramFiles")
    folder = program_files + "\\Halvorine Update Tool"
    installed = folder + "\\" + NAME + ".exe"
    code, out, err = wine.run([installed, "--version"])
    check("the installer installs into Program Files; the installed program answers --version",
          code == 0 and out.startswith(NAME + " "), f"exit {code}: {out!r} {err[-300:]!r}")
    path = wine.run(["reg", "query", "HKCU\\Environment", "/v", "Path"])[1]
    check("/ADDTOPATH adds the folder to the user's PATH", folder.lower() in path.lower(), path)
    uninstall = wine.run(["reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\HalvorineUpdateTool"])
    check("the installer registers its uninstaller", "UninstallString" in uninstall[1], uninstall[1][:300])

    unix_folder = wine.unix_path(folder)
    # The uninstaller copies itself to the temporary folder and runs from there: wait for its work.
    wine.run([folder + "\\uninstall.exe", "/S"], timeout=300)
    deadline = time.monotonic() + 120
    while os.path.exists(unix_folder) and time.monotonic() < deadline:
        time.sleep(1)
    check("the uninstaller removes the folder", not os.path.exists(unix_folder),
          f"left: {os.listdir(unix_folder) if os.path.exists(unix_folder) else ''}")
    path = wine.run(["reg", "query", "HKCU\\Environment", "/v", "Path"])[1]
    check("the uninstaller takes the folder out of the PATH", folder.lower() not in path.lower(), path)
    uninstall = wine.run(["reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\HalvorineUpdateTool"])
    check("the uninstaller removes its Apps & features entry", uninstall[0] != 0, uninstall[1][:300])


def isolate_network():
    """Re-runs this script in a network namespace of its own with only the loopback up, where the
    kernel allows it (root, or unprivileged user namespaces); otherwise runs here and says so."""
    if os.environ.get("HV_WINE_STAGE_ISOLATED"):
        return
    ip = shutil.which("ip") or "/usr/sbin/ip"
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    if subprocess.run(unshare + [ip, "link", "set", "lo", "up"], capture_output=True).returncode != 0:
        print("note no network namespace here: the checks run with the machine's network", flush=True)
        return
    script = f'{ip} link set lo up && exec "$0" "$@"'
    env = dict(os.environ, HV_WINE_STAGE_ISOLATED="1")
    sys.exit(subprocess.run(unshare + ["sh", "-c", script, sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                            env=env).returncode)


def main():
    isolate_network()
    package, build = (os.path.abspath(a) for a in sys.argv[1:3])
    zips = glob.glob(os.path.join(package, f"{NAME}-*-win64.zip"))
    installers = glob.glob(os.path.join(package, f"{NAME}-*-win64-setup.exe"))
    if len(zips) != 1 or len(installers) != 1:
        print(f"no zip or installer in {package}: run scripts/build-windows", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="hv-windows.")
    started = time.monotonic()
    wine = None
    try:
        with zipfile.ZipFile(zips[0]) as z:
            z.extractall(os.path.join(work, "unpacked"))
        exe = "Z:" + os.path.join(work, "unpacked", NAME, NAME + ".exe").replace("/", "\\")
        wine = Wine(work)
        command_line_checks(wine, exe, build)
        windows_url, _ = releases_checks(wine, exe, build, work)
        device_checks(wine, exe, build, work, windows_url)
        serial_line_checks(wine, exe, build, work)
        interrupt_check(wine, exe)
        installer_checks(wine, installers[0])
    finally:
        if wine:
            wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{'FAILED: ' + ', '.join(failures) if failures else 'all checks passed'} "
          f"({time.monotonic() - started:.0f} s)", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
