/*
 * Names the application, brings up logging and certificates, and hands out the arguments, through
 * state that is global to the process.
 */
#include "app/startup.h"

#include "cli/console.h"
#include "halvorine/build_settings.h"
#include "services/ca_certificates.h"
#include "services/logger.h"
#include "services/logging_service.h"

#include <QCoreApplication>

namespace hv::app {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
    QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::kAppVersion));
}

bool startServices()
{
    try {
        services::LoggingService::instance().initialise();
        services::installExtraCaCertificates();
    } catch (const std::exception &e) {
        // Printed to the console and not logged, because logging may be the very step that failed.
        cli::printErr(QStringLiteral("Error: the application cannot start: %1").arg(services::errorText(e)));
        return false;
    }
    return true;
}

QStringList commandArguments()
{
    // Qt takes these from the application object, which must exist by now; without one the list is
    // empty, hence the check.
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

} // namespace hv::app
