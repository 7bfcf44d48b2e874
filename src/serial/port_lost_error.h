#pragma once

#include "services/error.h"

namespace hv::serial {

// A port that failed on its own while it was held: a hang-up, a read or write error, the
// system's resource error (the device went away). Not a time-out or a refused command. A plain
// error: its text is the port's own reason ("Qt SerialPort lost port {port}: {reason}").
class PortLostError : public hv::Error {
public:
    explicit PortLostError(const QString &reason) : hv::Error(Plain{}, reason) {}
};

} // namespace hv::serial
