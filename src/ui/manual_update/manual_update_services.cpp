/*
 * Fills the manual update dialog's set of outside services with the real ones: serial port
 * listing, scanning resolvers, release storage, log export and what the caller passes in.
 */
#include "ui/manual_update/manual_update_services.h"

#include "flashing/manual_flash_job.h"
#include "releases/s3_release_repository.h"
#include "serial/port_identity.h"
#include "serial/port_listing.h"
#include "services/logger_names.h"
#include "services/logging_service.h"

namespace hv::ui {

ManualUpdateServices ManualUpdateServices::system(std::shared_ptr<FilePicker> picker, NotificationService *notifications,
                                                  services::Settings *settings, bool internalMode, FrameWaiter waitForFrame)
{
    // controllerPort is not set here and stays an empty function, so it must be tested before a
    // call; tick keeps its default of 1000 ms.
    ManualUpdateServices s;
    s.listPorts = &serial::listSerialPorts;
    s.describePort = &serial::portDescription;
    flashing::ManualFlashResolvers resolvers = flashing::ManualFlashResolvers::scanning(services::LoggerName::manualUpdateDialog);
    s.resolvePort = std::move(resolvers.resolvePort);
    s.resolveGcuPort = std::move(resolvers.resolveGcuPort);
    s.flasherFactory = std::move(resolvers.flasherFactory);
    s.repository = std::make_shared<releases::S3ReleaseRepository>();
    s.picker = std::move(picker);
    s.notifications = notifications;
    // The logging service is looked up when the log is saved, not when the services are put
    // together.
    s.saveLog = [] { return services::LoggingService::instance().saveLog(); };
    s.settings = settings;
    s.internalMode = internalMode;
    s.waitForFrame = std::move(waitForFrame);
    return s;
}

} // namespace hv::ui
