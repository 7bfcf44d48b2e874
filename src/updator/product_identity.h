#pragma once

#include "registry/project_ids.h"
#include "sapi/com_scanner.h"
#include "serial/port_identity.h"
#include "serial/serial_helpers.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace hv::updator {

// "The product was disconnected from {port}"
QString disconnectedText(const QString &port);
// "Another device now answers on {port}; stopping so that it is not flashed"
QString anotherDeviceText(const QString &port);

// What the system tells of a port now; none when the name leads nowhere.
using PortIdentityReader = std::function<std::optional<serial::PortIdentity>(const QString &port)>;
// One identify request on a port: the project id that answered, none when nothing did. `basecam`:
// the port of a Basecam controller, which answers its board-information request instead. Throws
// when the port cannot be opened or fails while it is held.
using IdentifyRequest = std::function<QCoro::Task<std::optional<registry::HalvorineProjectIds>>(QString port, bool basecam)>;

// The identify request of a scan, on its own: SAPI identify at the module line rate through
// `opener`, or the Basecam board-information request at the controller's.
QCoro::Task<std::optional<registry::HalvorineProjectIds>> identifyOnPort(QString port, bool basecam,
                                                                         serial::PortOpener opener,
                                                                         std::chrono::milliseconds identifyTimeout,
                                                                         std::chrono::milliseconds boardInfoTimeout);

// One port of a product as found at connect: what the system told of it and who answered on it.
struct PortRecord {
    QString port;
    std::optional<serial::PortIdentity> system;
    std::optional<registry::HalvorineProjectIds> projectId;
};

// The product's ports as they are at connect (the project ids come from the scan).
QList<PortRecord> recordPorts(const QList<sapi::ScanResult> &terminals, const PortIdentityReader &read);

// How the device on a port compares with the one recorded at connect.
enum class PortVerdict {
    same,   // the system's identity is unchanged and the same project id answered
    gone,   // the name leads nowhere, or the port failed on its own: the product was disconnected
    other,  // another device: the system's identity changed or another project id answered
    silent, // same system identity, but no answer to the identify request (not confirmed)
};

struct PortCheck {
    PortVerdict verdict = PortVerdict::same;
    QString detail; // for the log
};

// Before a module or a retry writes to a port it reopens: the system's identity must be unchanged
// and one identify request must get the recorded project id.
QCoro::Task<PortCheck> checkSameDevice(PortRecord recorded, PortIdentityReader read, IdentifyRequest identify);

} // namespace hv::updator
