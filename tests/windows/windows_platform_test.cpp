// Runs under Wine (see run_under_wine.sh): reads the serial device map and the Downloads known
// folder through the tool's own Windows code, against the real registry and shell of a Wine
// prefix. No Qt and no test framework exist for this target, so checks are plain.

#include "serial/serial_comm_registry.h"
#include "services/known_downloads_folder.h"

#include <windows.h>

#include <algorithm>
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

} // namespace

int main()
{
    readsEveryValueOfTheDeviceMap();
    aMissingKeyIsAnErrorWithNoValues();
    findsTheDownloadsKnownFolder();
    std::printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
