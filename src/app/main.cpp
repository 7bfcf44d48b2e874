#include "app/application.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {
// The tool writes UTF-8, each piece whole and flushed. A console shows it as such only in the
// UTF-8 code page, and only when the bytes reach it unchanged and in one piece: the C runtime's
// text mode translates them through its own locale, and an unbuffered stream hands the console
// one byte at a time (half a character cannot be shown). The console ends a line at "\n" itself.
// Files and pipes keep text mode ("\r\n").
void prepareConsoleStream(std::FILE *stream)
{
    DWORD mode = 0;
    if (!GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode))
        return;
    _setmode(_fileno(stream), _O_BINARY);
    std::setvbuf(stream, nullptr, _IOFBF, 64 * 1024);
}
} // namespace
#endif

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // The console is shared with the shell that started the tool: its code page comes back at the end.
    const UINT consoleCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    prepareConsoleStream(stdout);
    prepareConsoleStream(stderr);
    const int status = hv::app::runApplication(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    if (consoleCodePage != 0)
        SetConsoleOutputCP(consoleCodePage);
    return status;
#else
    return hv::app::runApplication(argc, argv);
#endif
}
