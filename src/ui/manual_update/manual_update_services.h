#pragma once

#include "flashing/flasher.h"
#include "flashing/mcu_recovery_mode.h"
#include "registry/project_ids.h"
#include "ui/components/file_picker.h"
#include "ui/shell/frame_waiter.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace hv::releases {
class S3ReleaseRepository;
}
namespace hv::services {
class Settings;
}

namespace hv::ui {

class NotificationService;

// What the manual update dialog reaches outside itself; system() gives the real ones, tests
// swap in their own.
struct ManualUpdateServices {
    std::function<QStringList()> listPorts;
    // What the system tells of a port's device ("USB Serial Device, FTDI"); empty when nothing.
    std::function<QString(const QString &port)> describePort;
    // The port a scan found the Basecam controller (or its bootloader) on, if any: the first
    // choice of port when the controller is to be recovered.
    std::function<QString()> controllerPort;
    // A port option ("auto" or a name) to a port name by scanning; none when nothing answers.
    std::function<QCoro::Task<std::optional<QString>>(QString option, registry::HalvorineProjectIds target)> resolvePort;
    std::function<QCoro::Task<std::optional<QString>>(QString option)> resolveGcuPort;
    // The flasher factory for the target in the recovery mode; none: the target's own flasher.
    std::function<std::optional<flashing::FlasherFactory>(registry::HalvorineProjectIds target, flashing::McuRecoveryMode mode,
                                                          std::optional<QString> gcuPort)>
        flasherFactory;
    // The release storage and firmware cache for the Server tab.
    std::shared_ptr<releases::S3ReleaseRepository> repository;
    std::shared_ptr<FilePicker> picker;
    NotificationService *notifications = nullptr;
    // Exports this run's log to the Downloads folder and returns its path; throws when it cannot.
    std::function<QString()> saveLog;
    bool internalMode = false;
    // The release selector's beta choice ("isBetaUser"); null keeps it in the selector.
    services::Settings *settings = nullptr;
    FrameWaiter waitForFrame;
    std::chrono::milliseconds tick{1000};

    static ManualUpdateServices system(std::shared_ptr<FilePicker> picker, NotificationService *notifications,
                                       services::Settings *settings, bool internalMode, FrameWaiter waitForFrame);
};

} // namespace hv::ui
