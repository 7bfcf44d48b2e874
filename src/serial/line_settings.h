#pragma once

#include <QString>

namespace hv::serial {

enum class Parity { none, even };

// Line settings and names of one kind of device link; 8 data bits and 1 stop bit everywhere.
struct LineSettings {
    int baudRate = 921600;
    Parity parity = Parity::none;
    // Used in the open log line: "Opened {kindName} serial port {port} in {ms}ms".
    QString kindName;

    static LineSettings halvorine() { return {921600, Parity::none, QStringLiteral("Halvorine")}; }
    static LineSettings basecam() { return {256000, Parity::none, QStringLiteral("Basecam")}; }
    static LineSettings dfu() { return {115200, Parity::even, QStringLiteral("STM32 DFU")}; }
};

} // namespace hv::serial
