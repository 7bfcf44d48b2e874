#include "ui/manual_update/manual_update_services.h"

#include "flashing/recovery_flasher_factory.h"
#include "releases/s3_release_repository.h"
#include "sapi/port_resolution.h"
#include "serial/port_listing.h"
#include "services/logger_names.h"
#include "services/logging_service.h"

namespace hv::ui {

ManualUpdateServices ManualUpdateServices::system(std::shared_ptr<FilePicker> picker, NotificationService *notifications,
                                                  services::Settings *settings, bool internalMode, FrameWaiter waitForFrame)
{
    ManualUpdateServices s;
    s.listPorts = &serial::listSerialPorts;
    s.resolvePort = [](QString option, registry::HalvorineProjectIds target) {
        return sapi::resolvePortForTarget(std::move(option), target, services::LoggerName::manualUpdateDialog);
    };
    s.resolveGcuPort = [](QString option) {
        return sapi::resolveGcuPort(std::move(option), services::LoggerName::manualUpdateDialog);
    };
    s.flasherFactory = [](registry::HalvorineProjectIds target, flashing::McuRecoveryMode mode,
                          std::optional<QString> gcuPort) -> std::optional<flashing::FlasherFactory> {
        if (target != registry::HalvorineProjectIds::BC_MCU_ID)
            return std::nullopt;
        return flashing::recoveryFlasherFactory(mode, std::move(gcuPort));
    };
    s.repository = std::make_shared<releases::S3ReleaseRepository>();
    s.picker = std::move(picker);
    s.notifications = notifications;
    s.saveLog = [] { return services::LoggingService::instance().saveLog(); };
    s.settings = settings;
    s.internalMode = internalMode;
    s.waitForFrame = std::move(waitForFrame);
    return s;
}

} // namespace hv::ui
