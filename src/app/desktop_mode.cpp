#include "app/desktop_mode.h"

#include "app/desktop_application.h"
#include "app/startup.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/interrupt_watcher.h"
#include "services/error_reporter.h"
#include "services/logger_names.h"
#include "services/logging_service.h"
#include "services/settings.h"
#include "ui/desktop_shell.h"
#include "ui/renderer_choice.h"
#include "ui/shell/quit_guard.h"

#include <QSessionManager>
#include <QSettings>
#include <QTimer>

#ifdef Q_OS_WIN
#include "app/shutdown_blocker_win.h"
#endif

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
// For tests of the start-up: quit on our own after the given time.
void quitAfterRequestedTime(QCoreApplication &app)
{
    bool ok = false;
    const int quitAfterMs = qEnvironmentVariableIntValue("HALVORINE_TEST_QUIT_AFTER_MS", &ok);
    if (ok && quitAfterMs >= 0)
        QTimer::singleShot(quitAfterMs, &app, &QCoreApplication::quit);
}

// A desktop user sees no console: a damaged preferences file gets a window that names the file
// and says what to do. The application cannot go on, so it ends with code 1 once closed.
int showDamagedPreferences(ui::DesktopShell &shell, QCoreApplication &app, const QString &error)
{
    const QString file = QSettings().fileName();
    services::logger(services::LoggerName::app).severe(QStringLiteral("The preferences cannot be read"), error, file);
    try {
        shell.showStartupError(
            QStringLiteral("The preferences file is damaged"),
            QStringLiteral("Halvorine Update Tool cannot read its preferences file:\n%1\n\n"
                           "Move this file somewhere else (or delete it) and start the application again; "
                           "the theme and beta programme choices then return to their defaults.\n\nDetail: %2")
                .arg(file, error));
    } catch (const std::exception &e) {
        cli::printErr(QStringLiteral("Error: %1: %2").arg(error, services::errorText(e)));
        return 1;
    }
    quitAfterRequestedTime(app);
    app.exec();
    return 1;
}

// Nothing quits in the middle of a write: the last window's close goes through the guard (the
// window asks it), and so do SIGTERM, SIGINT and SIGHUP (the command line's rule: a section that
// cannot be stopped finishes, the run stops at its safe point, then the application quits) and
// the end of the desktop session, which is asked to wait while a run or such a section goes on.
void guardQuitting(QGuiApplication &app, ui::QuitGuard *guard, cli::InterruptWatcher &interrupts)
{
    QObject::connect(&interrupts, &cli::InterruptWatcher::interrupted, guard, &ui::QuitGuard::interrupted);
#if QT_CONFIG(sessionmanager)
    QObject::connect(&app, &QGuiApplication::commitDataRequest, guard, [guard](QSessionManager &manager) {
        if (!guard->sessionEnding())
            return;
        // Cancelling needs the session manager's leave to interact; without it the run is still
        // being stopped the safe way.
        if (manager.allowsInteraction()) {
            manager.cancel();
            manager.release();
        }
    }, Qt::DirectConnection);
#else
    Q_UNUSED(app);
#endif
}
} // namespace

int runDesktopMode(int argc, char *argv[])
{
    ui::DesktopShell::selectStyle();
    ui::RendererChoice::apply();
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
        services::Settings *loaded = nullptr;
        try {
            loaded = &services::Settings::initialise();
        } catch (const std::exception &e) {
            return showDamagedPreferences(shell, app, services::errorText(e));
        }
        services::Settings &settings = *loaded;
        const bool internal = settings.isInternalMode();
        LoggingService::instance().setPlainTextExport(internal);
        if (reporter)
            reporter->setTag(QStringLiteral("user_type"), internal ? QStringLiteral("internal") : QStringLiteral("customer"));
        shell.start({&settings, internal});
        logger(LoggerName::app).info(QStringLiteral("Desktop interface started: %1").arg(shell.windowTitle()));
    } catch (const std::exception &e) {
        logger(LoggerName::app).severe(QStringLiteral("Desktop start-up failed"), services::errorTextForm(e));
        cli::printErr(QStringLiteral("Error: the desktop interface cannot start: %1").arg(services::errorText(e)));
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    }

    cli::InterruptWatcher interrupts;
    guardQuitting(app, shell.quitGuard(), interrupts);
#ifdef Q_OS_WIN
    ShutdownBlocker shutdownBlocker([guard = shell.quitGuard()] { return guard->sessionEnding(); },
                                    [guard = shell.quitGuard()] { return guard->blockReason(); });
    app.installNativeEventFilter(&shutdownBlocker);
#endif

    quitAfterRequestedTime(app);
    // For the start-up benchmark: end as soon as the home page is on screen.
    if (qEnvironmentVariableIsSet("HALVORINE_TEST_QUIT_AFTER_FIRST_FRAME"))
        QObject::connect(&shell, &ui::DesktopShell::firstFrameDrawn, &app, &QCoreApplication::quit, Qt::QueuedConnection);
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
