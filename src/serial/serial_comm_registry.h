#pragma once

// Windows only, and free of Qt so it can be built and tested on its own with a cross compiler.

#include <optional>
#include <string>
#include <vector>

namespace hv::serial {

// One value of the SERIALCOMM key: its name is the device ("\Device\Serial0"), its string
// data the port name ("COM1"). text is empty for values that are not REG_SZ strings.
struct SerialCommValue {
    std::wstring name;
    std::optional<std::wstring> text;
};

// What reading the key gave: every value read, and the reason reading stopped early (empty
// when the whole key was read).
struct SerialCommReading {
    std::vector<SerialCommValue> values;
    std::wstring error;
};

// Reads HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, opened for reading, value by value.
// The key is closed on every path.
SerialCommReading readSerialCommRegistry();

} // namespace hv::serial
