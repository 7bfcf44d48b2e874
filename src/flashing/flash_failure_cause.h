#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace hv::flashing {

// Why a flash failed, in the words shown under "Flash failed or was cancelled": the cause on one
// line and, for a port the user may not open, the hint that fixes it (empty when none).
struct FlashFailureCause {
    QString cause;
    QString hint;
};

// The plain cause of a flash failure: a port that will not open, a read-back mismatch, a refused
// command (NACK), a module or controller that went silent, a lost connection, a cancellation, ...
// Failures it does not know keep their own text.
FlashFailureCause describeFlashFailure(const std::exception_ptr &error);

// Whether the flash ended because its port failed on its own (a hang-up, a read or write error:
// the device went away) or its port is gone, as opposed to a time-out, a refusal or a cancel.
// A port that is gone is never tried again under its name: another device may take it.
bool isPortLost(const std::exception_ptr &error);

// Whether the flash ended because a port it needed could not be opened.
bool isPortOpenFailure(const std::exception_ptr &error);

// The Basecam controller is left without working firmware once a flash has started erasing it
// and then failed; it starts again only after a complete flash.
QStringList controllerRecoveryLines(const QString &firmwareSource, const QString &port,
                                    const std::optional<QString> &gcuPort);

// One command line that flashes `firmwareSource` into the controller on `port` in a recovery
// mode: through the gimbal control unit on `gcuPort` ("auto" finds it) when given, else with the
// controller already in its bootloader (--recovery manual).
QString controllerRecoveryCommand(const QString &firmwareSource, const QString &port,
                                  const std::optional<QString> &gcuPort);

} // namespace hv::flashing
