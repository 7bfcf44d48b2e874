#pragma once

#include "registry/project_ids.h"
#include "serial/port_open_error.h"
#include "serial/port_listing.h"
#include "serial/serial_helpers.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace hv::sapi {

// One scanned port and the project id of the module that answered on it (none: nothing known).
// A port that could not be opened at all says why instead (it was not probed). `bootloader`: no
// project id, but an STM32 system bootloader answered its sync byte there (a Basecam controller
// left without firmware).
struct ScanResult {
    QString port;
    std::optional<registry::HalvorineProjectIds> projectId;
    std::optional<serial::PortOpenFailure> openFailure = std::nullopt;
    bool bootloader = false;

    bool operator==(const ScanResult &) const = default;
};

// Where the scanner gets its ports and how long it waits; tests swap the listing and openers.
struct ScanServices {
    std::function<QStringList()> listPorts = serial::listSerialPorts;
    serial::PortOpener openHalvorine = serial::openHalvorinePort;
    serial::PortOpener openBasecam = serial::openBasecamPort;
    serial::PortOpener openBootloader = serial::openDfuPort;
    std::chrono::milliseconds identifyTimeout{1000};
    std::chrono::milliseconds boardInfoTimeout{750};
    // A bootloader answers its sync byte at once; the wait covers a USB adapter's latency timer.
    std::chrono::milliseconds bootloaderSyncTimeout{200};
};

// Probes every listed port at the same time and returns the results in listing order (logger
// COMScanner); leaves no port open. Names that lead to one device are probed and reported once
// (serial::onePerDevice).
QCoro::Task<QList<ScanResult>> scanAllPorts(ScanServices options = {});

// A SAPI module's project id, else BC_MCU_ID for a Basecam controller, else none (with
// `bootloader` set when the STM32 bootloader answered).
QCoro::Task<ScanResult> scanPort(QString port, ScanServices options = {});

// Identify request at 921600 baud; INVALID_PROJECT for a number outside the table; none on any failure.
QCoro::Task<std::optional<registry::HalvorineProjectIds>> probeHalvorine(QString port, ScanServices options = {});

// 255 zero bytes, then a board-information request at 256000 baud; false on any failure.
QCoro::Task<bool> probeBasecam(QString port, ScanServices options = {});

// One sync byte 0x7F at 115200 8E1; true when the STM32 system bootloader answers ACK (0x79), or
// NACK (0x1F) when an earlier sync left it waiting for a command. Either way it is left waiting
// for a command, which a recovery flash's own sync accepts.
QCoro::Task<bool> probeBootloader(QString port, ScanServices options = {});

} // namespace hv::sapi
