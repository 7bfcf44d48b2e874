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

bool unsafeOpen() { return g_unsafe && g_unsafe(); }

// The fixed line, straight to the handle: the C runtime's stream may be in use on another thread.
void sayForcedStop()
{
    if (!g_forcedLine)
        return;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_forcedLine, DWORD(std::strlen(g_forcedLine)), &written, nullptr);
}

} // namespace

int handleConsoleEvent(unsigned long type)
{
    const LONG count = InterlockedIncrement(&g_count);
    if (count > 1 && !unsafeOpen()) {
        sayForcedStop();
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

long consoleInterruptCount() { return InterlockedCompareExchange(&g_count, 0, 0); }

} // namespace hv::services

#endif
