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
// A port that could not be opened at all says why instead (it was not probed).
struct ScanResult {
    QString port;
    std::optional<registry::HalvorineProjectIds> projectId;
    std::optional<serial::PortOpenFailure> openFailure = std::nullopt;

    bool operator==(const ScanResult &) const = default;
};

// Where the scanner gets its ports and how long it waits; tests swap the listing and openers.
struct ScanServices {
    std::function<QStringList()> listPorts = serial::listSerialPorts;
    serial::PortOpener openHalvorine = serial::openHalvorinePort;
    serial::PortOpener openBasecam = serial::openBasecamPort;
    std::chrono::milliseconds identifyTimeout{1000};
    std::chrono::milliseconds boardInfoTimeout{750};
};

// Probes every listed port at the same time and returns the results in listing order (logger
// COMScanner); leaves no port open.
QCoro::Task<QList<ScanResult>> scanAllPorts(ScanServices options = {});

// A SAPI module's project id, else BC_MCU_ID for a Basecam controller, else none.
QCoro::Task<ScanResult> scanPort(QString port, ScanServices options = {});

// Identify request at 921600 baud; INVALID_PROJECT for a number outside the table; none on any failure.
QCoro::Task<std::optional<registry::HalvorineProjectIds>> probeHalvorine(QString port, ScanServices options = {});

// 255 zero bytes, then a board-information request at 256000 baud; false on any failure.
QCoro::Task<bool> probeBasecam(QString port, ScanServices options = {});

} // namespace hv::sapi
