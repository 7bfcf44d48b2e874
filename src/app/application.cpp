#include "app/application.h"

#include "cli/command_line.h"
#include "halvorine/build_settings.h"
#include "services/error.h"
#include "services/logging_service.h"

#include <QCoreApplication>

#include <cstdio>

namespace hv::app {

int runApplication(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
    QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::kAppVersion));
    QCoreApplication app(argc, argv);
    try {
        services::LoggingService::instance().initialise();
    } catch (const hv::Error &e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    services::LoggingService::instance().setKeepRecords(false);
    QStringList args = app.arguments();
    args.removeFirst();
    if (const auto code = cli::runCommandLine(args))
        return *code;
    return 0;
}

} // namespace hv::app
