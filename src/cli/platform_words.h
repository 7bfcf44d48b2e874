#pragma once

#include <QString>

namespace hv::cli {

// The words help uses for this platform: the program's name as typed in a shell, what the system
// calls a serial port, and an example of each, so that the help reads right where it is run.
struct PlatformWords {
    QString program;      // "halvorine_update_tool.exe" on Windows, "halvorine_update_tool" elsewhere
    QString ports;        // "COM ports" / "serial ports"
    QString port;         // "COM port" / "serial port"
    QString examplePort;  // "COM3" / "/dev/ttyUSB0"
    QString exampleFile;  // ".\firmware\gcu.bin" / "./firmware/gcu.bin"
};

const PlatformWords &platformWords();

} // namespace hv::cli
