#include "app/application.h"

#include "app/desktop_application.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "halvorine/build_settings.h"
#include "services/ca_certificates.h"
#include "services/error.h"
#include "services/error_reporter.h"
#include "services/logger.h"
#include "services/logging_service.h"
#include "services/settings.h"
#include "ui/desktop_shell.h"

#include <QCoreApplication>
#include <QTimer>

namespace hv::app {

namespace {
using services::Logger;
using services::LoggingService;

void nameApplication()
{
    // These names make the data and settings folders per user and per application
    // (~/.local/share/Halvorine/halvorine_update_tool on Linux).
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
    QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::kAppVersion));
}

// Logging and the process-wide CA list, which every mode needs before anything else runs.
bool startServices()
{
    try {
        LoggingService::instance().initialise();
        services::installExtraCaCertificates();
    } catch (const std::exception &e) {
        cli::printErr(QStringLiteral("Error: the application cannot start: %1").arg(services::errorText(e)));
        return false;
    }
    return true;
}

int runCommandLineMode(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!startServices())
        return 1;
    // A long flash would otherwise hold every record in memory for a developer window that
    // does not exist here.
    LoggingService::instance().setKeepRecords(false);
    QStringList args = app.arguments();
    args.removeFirst();
    try {
        return cli::runCommandLine(args).value_or(0);
    } catch (const std::exception &e) {
        Logger(QStringLiteral("CLI")).severe(QStringLiteral("Command failed unexpectedly"), services::errorText(e));
        cli::printErr(QStringLiteral("Error: %1").arg(services::errorText(e)));
        return 1;
    }
}

int runDesktopMode(int argc, char *argv[])
{
    ui::DesktopShell::selectStyle();
    DesktopApplication app(argc, argv);
    if (!startServices())
        return 1;
    QStringList args = app.arguments();
    args.removeFirst();
    if (const auto code = cli::runCommandLine(args))
        return *code;

    std::shared_ptr<services::ErrorReporter> reporter;
    ui::DesktopShell shell;
    try {
        if (const auto dsn = services::ErrorReporter::configuredDsn()) {
            reporter = std::make_shared<services::ErrorReporter>(*dsn, 1.0);
            LoggingService::instance().setErrorReportSink(reporter);
        }
        QObject::connect(&shell, &ui::DesktopShell::uiErrors, [](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors) {
                Logger(QStringLiteral("AppCrash"))
                    .severe(QStringLiteral("Uncaught error in the user interface"), error.description(),
                            error.url().toString() + QLatin1Char(':') + QString::number(error.line()));
            }
        });
        services::Settings &settings = services::Settings::initialise();
        const bool internal = settings.isInternalMode();
        LoggingService::instance().setPlainTextExport(internal);
        if (reporter)
            reporter->setTag(QStringLiteral("user_type"), internal ? QStringLiteral("internal") : QStringLiteral("customer"));
        shell.start({settings.themePreference(), internal});
        Logger(QStringLiteral("App")).info(QStringLiteral("Desktop interface started: %1").arg(shell.windowTitle()));
    } catch (const std::exception &e) {
        Logger(QStringLiteral("App")).severe(QStringLiteral("Desktop start-up failed"), services::errorText(e));
        cli::printErr(QStringLiteral("Error: the desktop interface cannot start: %1").arg(services::errorText(e)));
        return 1;
    }

    // For tests of the start-up: quit on our own after the given time.
    bool ok = false;
    const int quitAfterMs = qEnvironmentVariableIntValue("HALVORINE_QUIT_AFTER_MS", &ok);
    if (ok && quitAfterMs >= 0)
        QTimer::singleShot(quitAfterMs, &app, &QCoreApplication::quit);
    const int code = app.exec();
    if (auto *settings = services::Settings::instance())
        settings->sync();
    return code;
}
} // namespace

int runApplication(int argc, char *argv[])
{
    nameApplication();
    if (argc > 1)
        return runCommandLineMode(argc, argv);
    return runDesktopMode(argc, argv);
}

} // namespace hv::app
