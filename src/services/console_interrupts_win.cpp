#include "services/console_interrupts.h"

#ifdef _WIN32

#include <windows.h>

#include <cstring>

namespace hv::services {

namespace {

HANDLE g_wake = nullptr;
UnsafeSectionQuery g_unsafe = nullptr;
const char *g_forcedLine = nullptr;
volatile LONG g_count = 0;
const char *volatile g_endAtOnceLine = nullptr;
volatile LONG g_endAtOnceCode = 0;

bool unsafeOpen() { return g_unsafe && g_unsafe(); }

// A fixed line, straight to the handle: the C runtime's stream may be in use on another thread.
void say(const char *line)
{
    if (!line)
        return;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(std::strlen(line)), &written, nullptr);
}

} // namespace

int handleConsoleEvent(unsigned long type)
{
    const LONG count = InterlockedIncrement(&g_count);
    if (const LONG code = InterlockedCompareExchange(&g_endAtOnceCode, 0, 0); code != 0) {
        say(g_endAtOnceLine);
        ExitProcess(UINT(code));
    }
    if (count > 1 && !unsafeOpen()) {
        say(g_forcedLine);
        ExitProcess(130);
    }
    if (g_wake)
        SetEvent(g_wake);
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
        return TRUE;
    // Close, log-off, shut-down: the process ends when this returns, so hold it while a section
    // runs (Windows ends it anyway after its own time-out).
    while (unsafeOpen())
        Sleep(50);
    return TRUE;
}

namespace {
BOOL WINAPI onConsoleEvent(DWORD type) { return handleConsoleEvent(type); }
} // namespace

bool installConsoleInterrupts(void *wakeEvent, UnsafeSectionQuery unsafeOpen, const char *forcedStopLine)
{
    g_wake = static_cast<HANDLE>(wakeEvent);
    g_unsafe = unsafeOpen;
    g_forcedLine = forcedStopLine;
    InterlockedExchange(&g_count, 0);
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void removeConsoleInterrupts()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_wake = nullptr;
    g_unsafe = nullptr;
    g_forcedLine = nullptr;
}

void setConsoleEndAtOnce(const char *line, int exitCode)
{
    g_endAtOnceLine = line;
    InterlockedExchange(&g_endAtOnceCode, exitCode);
}

long consoleInterruptCount() { return InterlockedCompareExchange(&g_count, 0, 0); }

} // namespace hv::services

#endif
