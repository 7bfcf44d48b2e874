/*
 * Lists the values of the Windows key that maps serial devices to port names, without using Qt.
 * The key is opened, its size limits are asked for, and the buffers made from them serve one value
 * after another. A failing call ends the reading with its text in error, while values read before
 * it stay in the result.
 */
#include "serial/serial_comm_registry.h"

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace hv::serial {

namespace {
std::wstring failure(const wchar_t *call, LSTATUS status)
{
    std::wstring text = std::wstring(call) + L" failed with code " + std::to_wstring(status);
    wchar_t *described = nullptr;
    // The system allocates this text, so it is released with LocalFree below, which accepts null
    // when no text was found.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(status), 0, reinterpret_cast<wchar_t *>(&described), 0, nullptr);
    if (length > 0 && described) {
        std::wstring message(described, length);
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
            message.pop_back();
        text += L" (" + message + L")";
    }
    LocalFree(described);
    return text;
}

// REG_SZ data as the registry holds it: a byte count that may or may not include the
// terminating zero, or may even be odd when a writer got it wrong.
std::wstring textOf(const std::vector<BYTE> &data, DWORD size)
{
    // Whole characters only: 9 bytes give 4 characters and the odd byte is dropped. Ten bytes
    // holding COM1 and its zero give 5, cut to 4 at the zero.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    const auto end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    return text;
}

class KeyCloser {
public:
    explicit KeyCloser(HKEY key) : m_key(key) {}
    ~KeyCloser() { RegCloseKey(m_key); }
    KeyCloser(const KeyCloser &) = delete;
    KeyCloser &operator=(const KeyCloser &) = delete;

private:
    HKEY m_key;
};
} // namespace

SerialCommReading readSerialCommRegistry()
{
    SerialCommReading reading;
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        reading.error = failure(L"RegOpenKeyExW", opened);
        return reading;
    }
    const KeyCloser closer(key);

    DWORD longestName = 0;
    DWORD largestData = 0;
    const LSTATUS queried = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             &longestName, &largestData, nullptr, nullptr);
    if (queried != ERROR_SUCCESS) {
        reading.error = failure(L"RegQueryInfoKeyW", queried);
        return reading;
    }
    // The reported name length leaves out the terminating zero, hence the extra character.
    std::vector<wchar_t> name(size_t(longestName) + 1);
    std::vector<BYTE> data(size_t(largestData) + sizeof(wchar_t));

    int regrowths = 0;
    for (DWORD index = 0;;) {
        // The call overwrites both sizes with what it used, so they are set back to the full
        // buffer sizes on each round.
        DWORD nameLength = DWORD(name.size());
        DWORD type = 0;
        DWORD dataSize = DWORD(data.size());
        const LSTATUS status = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // Each value gets at most eight regrowths; a ninth ERROR_MORE_DATA in a row falls through
        // and is reported as an error.
        if (status == ERROR_MORE_DATA && ++regrowths <= 8) {
            // A value was added or grew since the sizes were asked for: grow and read it again.
            name.resize(name.size() * 2 + 256);
            data.resize(std::max<size_t>(data.size() * 2, dataSize + sizeof(wchar_t)));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            reading.error = failure(L"RegEnumValueW", status);
            break;
        }
        SerialCommValue value{std::wstring(name.data(), nameLength), std::nullopt};
        if (type == REG_SZ)
            value.text = textOf(data, dataSize);
        reading.values.push_back(std::move(value));
        // The index moves on only after a value is stored, so a retry after growing reads the same
        // one.
        ++index;
        regrowths = 0;
    }
    return reading;
}

} // namespace hv::serial

#endif // _WIN32
