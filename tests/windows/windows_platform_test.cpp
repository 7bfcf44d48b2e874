// Runs under Wine (see run_under_wine.sh): reads the serial device map and the Downloads known
// folder through the tool's own Windows code, against the real registry and shell of a Wine
// prefix. No Qt and no test framework exist for this target, so checks are plain.

#include "cli/report_line_win.h"
#include "serial/serial_comm_registry.h"
#include "services/console_interrupts.h"
#include "services/known_downloads_folder.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

void check(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

std::string describe(const hv::serial::SerialCommValue &value)
{
    return narrow(value.name) + " = " + (value.text ? "\"" + narrow(*value.text) + "\"" : std::string("(not text)"));
}

const wchar_t *const kKeyPath = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The values run_under_wine.sh puts into the key with "reg add" before this program starts,
// as the reader must report them (order aside).
struct ExpectedValue {
    const wchar_t *name;
    const wchar_t *text; // null: a value that is not REG_SZ text
};
const ExpectedValue kDeviceMap[] = {
    {L"\\Device\\Serial0", L"COM1"},
    {L"\\Device\\USBSER000", L"COM10"},
    {L"\\Device\\BthModem0", L"COM5"},       // the portable filter drops it later, not the reader
    {L"\\Device\\VCP0", L""},                // empty text is still text
    {L"\\Device\\Serial1", nullptr},         // REG_DWORD
    {L"\\Device\\Serial2", nullptr},         // REG_MULTI_SZ is not a plain string either
};

void readsEveryValueOfTheDeviceMap()
{
    const hv::serial::SerialCommReading reading = hv::serial::readSerialCommRegistry();
    check(reading.error.empty(), "the whole key is read without error: " + narrow(reading.error));
    for (const hv::serial::SerialCommValue &value : reading.values)
        std::printf("      read %s\n", describe(value).c_str());
    check(reading.values.size() == std::size(kDeviceMap),
          "one entry per value: " + std::to_string(reading.values.size()) + " read");
    for (const ExpectedValue &expected : kDeviceMap) {
        const auto found = std::find_if(reading.values.begin(), reading.values.end(),
                                        [&](const auto &value) { return value.name == expected.name; });
        const std::string label = narrow(expected.name);
        if (found == reading.values.end()) {
            check(false, label + " is listed");
            continue;
        }
        if (expected.text)
            check(found->text && *found->text == expected.text, label + " reads as \"" + narrow(expected.text) + "\"");
        else
            check(!found->text, label + " reads as not text");
    }
}

void aMissingKeyIsAnErrorWithNoValues()
{
    const LSTATUS deleted = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKeyPath);
    check(deleted == ERROR_SUCCESS, "the test can delete the key (status " + std::to_string(deleted) + ")");
    const hv::serial::SerialCommReading reading = hv::serial::readSerialCommRegistry();
    check(reading.values.empty(), "no values without the key");
    check(narrow(reading.error).rfind("RegOpenKeyExW failed with code 2", 0) == 0,
          "the open failure is named: " + narrow(reading.error));
}

void findsTheDownloadsKnownFolder()
{
    const auto folder = hv::services::knownDownloadsFolder();
    check(folder.has_value(), "the shell names a Downloads folder");
    if (!folder)
        return;
    std::printf("      Downloads = %s\n", narrow(*folder).c_str());
    check(folder->size() > 10 && folder->substr(folder->size() - 10) == L"\\Downloads",
          "it is the user's Downloads folder");
    const DWORD attributes = GetFileAttributesW(folder->c_str());
    check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY), "it is a folder");
}

std::atomic<bool> g_unsafe{false};
bool unsafeQuery() noexcept { return g_unsafe.load(); }

// Waits for the handler to signal the event for one more interrupt.
bool signalled(HANDLE wake) { return WaitForSingleObject(wake, 5000) == WAIT_OBJECT_0; }

// A Ctrl-C counts as an interrupt and wakes the event loop; inside a section that must not be cut
// short, further ones do not end the process. (Outside one, the second ends it with 130: the
// child process below shows that.)
// Wine delivers no console control event to a process without a real console (GenerateConsoleCtrlEvent
// reaches nobody, even after AllocConsole), so the events are raised as Windows raises them: the
// handler runs on a thread of its own.
void raiseConsoleEvent(DWORD type)
{
    HANDLE thread = CreateThread(
        nullptr, 0, [](void *t) -> DWORD { return DWORD(hv::services::handleConsoleEvent(DWORD(uintptr_t(t)))); },
        reinterpret_cast<void *>(uintptr_t(type)), 0, nullptr);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
}

// A Ctrl-C counts as an interrupt and wakes the event loop; inside a section that must not be cut
// short, further ones do not end the process, and a closing console is held until the section
// ends. (Outside one, the second ends it with 130: the child process below shows that.)
void consoleInterruptsWaitInsideAnUnsafeSection()
{
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    check(hv::services::installConsoleInterrupts(wake, unsafeQuery), "the console control handler is installed");
    raiseConsoleEvent(CTRL_C_EVENT);
    check(signalled(wake) && hv::services::consoleInterruptCount() == 1, "the first Ctrl-C is one interrupt");
    g_unsafe = true;
    raiseConsoleEvent(CTRL_C_EVENT);
    check(signalled(wake), "a second Ctrl-C inside a section is signalled");
    raiseConsoleEvent(CTRL_BREAK_EVENT);
    check(signalled(wake) && hv::services::consoleInterruptCount() == 3,
          "a third (Ctrl-Break) too, and the process goes on: " + std::to_string(hv::services::consoleInterruptCount()));
    // The console closes while the section runs: the handler returns only once it has ended.
    const DWORD started = GetTickCount();
    HANDLE closer = CreateThread(
        nullptr, 0, [](void *) -> DWORD { return DWORD(hv::services::handleConsoleEvent(CTRL_CLOSE_EVENT)); }, nullptr, 0,
        nullptr);
    Sleep(300);
    check(WaitForSingleObject(closer, 0) == WAIT_TIMEOUT, "a closing console is held while the section runs");
    g_unsafe = false;
    check(WaitForSingleObject(closer, 5000) == WAIT_OBJECT_0 && GetTickCount() - started >= 300,
          "and let go when it ends");
    CloseHandle(closer);
    hv::services::removeConsoleInterrupts();
    CloseHandle(wake);
}

// What the child's forced stop writes to its standard error.
constexpr const char *kForcedStopLine = "Forced stop: test line\n";

// Run as a child: two Ctrl-C outside a section end it with 130, after the forced stop's line.
int secondInterruptChild()
{
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    hv::services::installConsoleInterrupts(wake, unsafeQuery, kForcedStopLine);
    raiseConsoleEvent(CTRL_C_EVENT);
    raiseConsoleEvent(CTRL_C_EVENT);
    return 0; // not reached when the handler works
}

// What the child waiting at a question writes when one Ctrl-C ends it.
constexpr const char *kEndAtOnceLine = "Error: no target selected.\n";

// Run as a child: while a question is read at once from standard input, the first Ctrl-C ends it
// with the code set, after the line set.
int endAtOnceChild()
{
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    hv::services::installConsoleInterrupts(wake, unsafeQuery, kForcedStopLine);
    hv::services::setConsoleEndAtOnce(kEndAtOnceLine, 5);
    raiseConsoleEvent(CTRL_C_EVENT);
    return 0; // not reached when the handler works
}

// Runs this program as a child with `argument` and checks how it ended: `code`, after `line` on
// its standard error.
void childEndsWith(const wchar_t *argument, DWORD expectedCode, const std::string &line, const std::string &what)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = std::wstring(L"\"") + self + L"\" " + argument;
    // The child's standard error is a pipe read here once it has ended.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    check(CreatePipe(&readEnd, &writeEnd, &inherit, 0) != 0, "a pipe for the child's standard error");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    check(started, "the child starts");
    if (!started) {
        CloseHandle(readEnd);
        return;
    }
    WaitForSingleObject(child.hProcess, 20000);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    check(code == expectedCode, what + " with " + std::to_string(expectedCode) + ": " + std::to_string(code));
    std::string said;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        said.append(buffer, got);
    CloseHandle(readEnd);
    check(said == line, "and says so in one line first: \"" + said + "\"");
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

void aSecondInterruptOutsideASectionEndsTheProcess()
{
    childEndsWith(L"--second-interrupt", 130, kForcedStopLine, "the second Ctrl-C ends it");
}

void oneInterruptEndsAQuestionReadAtOnce()
{
    childEndsWith(L"--end-at-once", 5, kEndAtOnceLine, "one Ctrl-C at a question ends it");
}

// The bench's report file: each line appended whole, the file created when missing, a folder
// refused with a reason.
void reportLinesAreAppendedWhole()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"hv_report_test_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\report.jsonl";
    DeleteFileW(path.c_str());
    check(hv::cli::appendReportLine(path, "{\"run\":1}\n").empty(), "a first line creates the report file");
    check(hv::cli::appendReportLine(path, "{\"run\":2}\n").empty(), "a second line is appended");
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[256];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
            content.append(buffer, read);
        CloseHandle(file);
    }
    check(content == "{\"run\":1}\n{\"run\":2}\n", "the file holds both lines in order: " + content);
    check(!hv::cli::appendReportLine(folder, "{}\n").empty(), "a folder is refused with a reason");
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--second-interrupt")
        return secondInterruptChild();
    if (argc > 1 && std::string(argv[1]) == "--end-at-once")
        return endAtOnceChild();
    readsEveryValueOfTheDeviceMap();
    aMissingKeyIsAnErrorWithNoValues();
    findsTheDownloadsKnownFolder();
    consoleInterruptsWaitInsideAnUnsafeSection();
    aSecondInterruptOutsideASectionEndsTheProcess();
    oneInterruptEndsAQuestionReadAtOnce();
    reportLinesAreAppendedWhole();
    std::printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
