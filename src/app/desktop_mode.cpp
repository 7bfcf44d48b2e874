#include "app/desktop_mode.h"

#include "app/desktop_application.h"
#include "app/startup.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "services/error_reporter.h"
#include "services/logger_names.h"
#include "services/logging_service.h"
#include "services/settings.h"
#include "ui/desktop_shell.h"

#include <QTimer>

namespace hv::app {

namespace {
namespace LoggerName = services::LoggerName;
using services::logger;
using services::LoggingService;

void logUiErrors(const QList<QQmlError> &errors)
{
    for (const QQmlError &error : errors) {
        logger(LoggerName::appCrash)
            .severe(QStringLiteral("Uncaught error in the user interface"), error.description(),
                    error.url().toString() + QLatin1Char(':') + QString::number(error.line()));
    }
}
} // namespace

int runDesktopMode(int argc, char *argv[])
{
    ui::DesktopShell::selectStyle();
    DesktopApplication app(argc, argv);
    if (!startServices())
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    if (const auto code = cli::runCommandLine(commandArguments()))
        return cli::exitStatus(*code);

    std::shared_ptr<services::ErrorReporter> reporter;
    ui::DesktopShell shell;
    try {
        if (const auto dsn = services::ErrorReporter::configuredDsn()) {
            reporter = std::make_shared<services::ErrorReporter>(*dsn, 1.0);
            LoggingService::instance().setErrorReportSink(reporter);
        }
        QObject::connect(&shell, &ui::DesktopShell::uiErrors, &logUiErrors);
        services::Settings &settings = services::Settings::initialise();
        const bool internal = settings.isInternalMode();
        LoggingService::instance().setPlainTextExport(internal);
        if (reporter)
            reporter->setTag(QStringLiteral("user_type"), internal ? QStringLiteral("internal") : QStringLiteral("customer"));
        shell.start({settings.themePreference(), internal});
        logger(LoggerName::app).info(QStringLiteral("Desktop interface started: %1").arg(shell.windowTitle()));
    } catch (const std::exception &e) {
        logger(LoggerName::app).severe(QStringLiteral("Desktop start-up failed"), services::errorTextForm(e));
        cli::printErr(QStringLiteral("Error: the desktop interface cannot start: %1").arg(services::errorText(e)));
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    }

    // For tests of the start-up: quit on our own after the given time.
    bool ok = false;
    const int quitAfterMs = qEnvironmentVariableIntValue("HALVORINE_QUIT_AFTER_MS", &ok);
    if (ok && quitAfterMs >= 0)
        QTimer::singleShot(quitAfterMs, &app, &QCoreApplication::quit);
    const int code = app.exec();
    if (auto *settings = services::Settings::instance())
        settings->sync();
    LoggingService::instance().setErrorReportSink(nullptr);
    return code;
}

} // namespace hv::app

extern "C" Q_DECL_EXPORT int hv_run_desktop_mode(int argc, char *argv[])
{
    return hv::app::runDesktopMode(argc, argv);
}
