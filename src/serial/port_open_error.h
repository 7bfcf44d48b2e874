#pragma once

#include "services/error.h"

#include <QString>

namespace hv::serial {

// Why a port could not be opened, as far as the system can tell.
enum class PortOpenProblem { permissionDenied, busy, missing, other };

// What a failed open tells the user: the problem, its reason in plain words ("permission
// denied"), and on Linux for a permission problem the one-line hint that fixes it (empty when
// there is none).
struct PortOpenFailure {
    PortOpenProblem problem = PortOpenProblem::other;
    QString reason;
    QString hint;

    bool operator==(const PortOpenFailure &) const = default;
};

// A port that could not be opened. A plain error, text "Qt SerialPort could not open port {port}",
// that also carries the reason for the cause line a command prints.
class PortOpenError : public hv::Error {
public:
    PortOpenError(QString port, PortOpenFailure failure);

    const QString &port() const { return m_port; }
    const PortOpenFailure &failure() const { return m_failure; }
    // "cannot open port {port}: {reason}"
    QString causeLine() const;

private:
    QString m_port;
    PortOpenFailure m_failure;
};

// "cannot open port {port}: {reason}"
QString portOpenCauseLine(const QString &port, const QString &reason);

// The device node behind a port name: the name itself when it is a path, else under /dev.
QString portDeviceNode(const QString &port);

// The hint for a port the user may not open: the group of its device node and the command that
// adds the user to it; a plainer hint when the node's group would not help. Empty off Linux.
QString permissionHint(const QString &port);

} // namespace hv::serial
