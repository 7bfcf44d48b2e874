// Windows only, free of Qt.
#include "cli/report_line_win.h"

#ifdef _WIN32
#include <windows.h>

namespace hv::cli {

namespace {
// The system's text for an error code, without its closing full stop and line break so that it
// fits into a longer sentence: "Access is denied.\r\n" becomes "Access is denied". A code without
// a text gives "error " and the number.
std::wstring systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast and the
    // LocalFree below. Inserts are ignored because no arguments are passed for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = n > 0 && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return message;
}
} // namespace

std::wstring appendReportLine(const std::wstring &path, const std::string &line)
{
    // FILE_APPEND_DATA alone: every write goes to the end of the file as one piece.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return systemMessage(GetLastError());
    std::wstring error;
    // Asked of the open handle; as a reparse point is opened itself and not followed, its own
    // attributes show up here.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        // The error code is read before CloseHandle, which could replace it.
        error = systemMessage(GetLastError());
    } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        error = L"it is not a regular file";
    } else if (!line.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
            error = systemMessage(GetLastError());
        else if (written != line.size())
            error = L"the line was written only in part";
    }
    CloseHandle(file);
    return error;
}

} // namespace hv::cli
#endif
