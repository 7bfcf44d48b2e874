#include "app/application.h"

#include "services/logging_service.h"

#include <QCoreApplication>

namespace hv::app {

int runApplication(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    services::LoggingService::instance().initialise();
    return 0;
}

} // namespace hv::app
