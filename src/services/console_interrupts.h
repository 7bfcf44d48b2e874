#pragma once

// Windows console control events (Ctrl-C, Ctrl-Break, the console window closing, log-off,
// shut-down) as interrupts, the twin of the POSIX signal handling of the command line. Free of
// Qt, so it is cross-built and run under Wine by itself (tests/windows).
#ifdef _WIN32

namespace hv::services {

// Whether a section that must not be cut short is open (read on the handler's own thread).
using UnsafeSectionQuery = bool (*)() noexcept;

// Installs the handler. Each event counts one interrupt and signals `wakeEvent` (a Win32 event
// handle) for the event loop. The second interrupt outside a section ends the process at once
// with exit code 130, after writing `forcedStopLine` (when given; it must outlive the handler) to
// standard error; inside a section every interrupt is only counted and signalled. A console
// that is closing (or a log-off, a shut-down) cannot be refused: the handler holds the process
// until the section ends, as long as Windows lets it. False when it cannot be installed.
bool installConsoleInterrupts(void *wakeEvent, UnsafeSectionQuery unsafeOpen, const char *forcedStopLine = nullptr);
void removeConsoleInterrupts();
// While `exitCode` is not 0, the first interrupt too ends the process at once with that code,
// after writing `line` (which must outlive the setting) to standard error: the event loop is held
// by a read from standard input that cannot wait on it, so nothing else would answer. 0 clears it.
void setConsoleEndAtOnce(const char *line, int exitCode);
// Interrupts counted since the handler was installed.
long consoleInterruptCount();
// The handler itself, as Windows calls it on a thread of its own for a console event of `type`
// (CTRL_C_EVENT, CTRL_CLOSE_EVENT, ...); tests call it that way where no console delivers events.
int handleConsoleEvent(unsigned long type);

} // namespace hv::services

#endif
