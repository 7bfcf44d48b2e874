#!/usr/bin/env python3
"""The command line of the desktop build loads no GUI library: neither the executable's link (ldd)
nor the running process (/proc/PID/maps while `query` waits for a device's answer) holds Qt Gui,
Qml, Quick or a window system's library, nor the desktop module. The core library it runs on is
the one beside the executable.

usage: command_line_libraries_test.py TOOL
"""
import os
import pty
import select
import subprocess
import sys
import tempfile

GUI_LIBRARIES = ("libQt6Gui", "libQt6Qml", "libQt6Quick", "libGL", "libEGL", "libxcb", "libX11",
                 "libwayland", "libhalvorine_desktop")

failures = []


def check(name, ok, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f"\n     {detail}" if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(name)


def gui_libraries_in(text):
    return sorted({name for name in GUI_LIBRARIES if name in text})


def main(tool):
    tool = os.path.realpath(tool)
    core = os.path.join(os.path.dirname(tool), "libhalvorine_core.so")

    linked = subprocess.run(["ldd", tool], capture_output=True, text=True, timeout=60)
    check("ldd reads the executable", linked.returncode == 0, linked.stderr)
    check("the executable links no GUI library", not gui_libraries_in(linked.stdout), linked.stdout)
    check("the executable finds the core library beside it",
          f"libhalvorine_core.so => {core} " in linked.stdout, linked.stdout)

    with tempfile.TemporaryDirectory(prefix="hv_cli_libraries_") as home:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
               "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_CACHE_HOME": os.path.join(home, "cache")}
        # A port where nothing answers: query writes its request, then waits for the reply.
        master, slave = pty.openpty()
        port = os.ttyname(slave)
        process = subprocess.Popen([tool, "query", "-p", port], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The request on the line means the command runs: whatever it loads is loaded by now.
            readable, _, _ = select.select([master], [], [], 30)
            check("query writes its request to the port", bool(readable))
            if readable:
                with open(f"/proc/{process.pid}/maps") as maps_file:
                    maps = maps_file.read()
                check("the running command line has mapped no GUI library", not gui_libraries_in(maps),
                      ", ".join(gui_libraries_in(maps)))
                check("the running command line has mapped the core library beside the executable",
                      f" {core}\n" in maps, f"{core} not in the process's maps")
        finally:
            process.kill()
            process.communicate()
            os.close(master)
            os.close(slave)

    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
