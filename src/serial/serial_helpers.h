#pragma once

#include "serial/byte_port.h"
#include "serial/line_settings.h"

#include <QString>

#include <functional>
#include <memory>

namespace hv::serial {

// Opens a port by name; the seam through which protocol code gets its ports, so tests can
// hand out doubles. Throws hv::Error when the port cannot be opened.
using PortOpener = std::function<std::unique_ptr<BytePort>(const QString &portName)>;

// Opens with the kind's settings and logs "Opened {kind} serial port {port} in {ms}ms" at FINE
// (logger SerialHelpers). Throws PortOpenError "Qt SerialPort could not open port {port}".
std::unique_ptr<BytePort> openPort(const QString &portName, const LineSettings &settings);

// SAPI modules: 921600 8N1.
std::unique_ptr<BytePort> openHalvorinePort(const QString &portName);
// Basecam controller: 256000 8N1.
std::unique_ptr<BytePort> openBasecamPort(const QString &portName);
// STM32 system bootloader: 115200 8E1.
std::unique_ptr<BytePort> openDfuPort(const QString &portName);

// Closes the port; true when it was closed, false when there was none or closing failed.
// Never throws, so it can run on every cleanup path.
bool closePort(BytePort *port) noexcept;

} // namespace hv::serial
