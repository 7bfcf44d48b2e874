#pragma once

namespace hv::app {

// Runs the desktop mode: creates the GUI application, then logging, error reporting, settings and
// the window, in that order; returns the exit code when the window has closed.
int runDesktopMode(int argc, char *argv[]);

} // namespace hv::app

// The desktop mode's entry when it is built as a module loaded at run time.
extern "C" int hv_run_desktop_mode(int argc, char *argv[]);
