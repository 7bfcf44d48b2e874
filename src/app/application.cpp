#include "app/application.h"

#ifndef HALVORINE_WITHOUT_DESKTOP
#include "app/desktop_mode.h"
#endif
#include "app/startup.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/platform_words.h"
#include "services/logger_names.h"
#include "services/logging_service.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef HALVORINE_DESKTOP_MODULE
#include <dlfcn.h>
#include <filesystem>
#include <string>
#endif

namespace hv::app {

namespace {
int runCommandLineMode(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!startServices())
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    // A long flash would otherwise hold every record in memory for a developer window that
    // does not exist here.
    services::LoggingService::instance().setKeepRecords(false);
    try {
        return cli::exitStatus(cli::runCommandLine(commandArguments()).value_or(cli::ExitCode::success));
    } catch (const std::exception &e) {
        services::logger(services::LoggerName::cli)
            .severe(QStringLiteral("Command failed unexpectedly"), services::errorTextForm(e));
        cli::printErr(QStringLiteral("Error: %1").arg(services::errorText(e)));
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    }
}

#ifdef HALVORINE_DESKTOP_MODULE
// The desktop mode lives in a module beside the executable, so the command line does not pay
// for loading the GUI libraries at every start.
int loadAndRunDesktopMode(int argc, char *argv[])
{
    // Looked up beside the executable itself (a link to it may stand elsewhere), not through the
    // search path: a preloaded library that wraps dlopen would otherwise search from its own place.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string path = error ? std::string(HALVORINE_DESKTOP_MODULE)
                                   : (self.parent_path() / HALVORINE_DESKTOP_MODULE).string();
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) {
        std::fprintf(stderr, "Error: the desktop interface cannot be loaded: %s\n", dlerror());
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    }
    using Entry = int (*)(int, char **);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "hv_run_desktop_mode"));
    if (!entry) {
        std::fprintf(stderr, "Error: the desktop interface cannot be loaded: %s\n", dlerror());
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    }
    return entry(argc, argv);
}
#endif

#ifndef HALVORINE_WITHOUT_DESKTOP
// Without a display the window system cannot start, and Qt would end the process with an abort.
bool hasNoDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return false;
#endif
}
#else
// Started without arguments, a build without the desktop interface says so and how to use it.
int explainMissingDesktop()
{
    cli::printErr(QStringLiteral("The desktop interface is not part of this build: give a command."));
    cli::printErr(cli::usageText().chopped(1));
    return cli::exitStatus(cli::ExitCode::usage);
}
#endif
} // namespace

int runApplication(int argc, char *argv[])
{
    nameApplication();
    if (argc > 1)
        return runCommandLineMode(argc, argv);
#if defined(HALVORINE_WITHOUT_DESKTOP)
    return explainMissingDesktop();
#else
    if (hasNoDisplay()) {
        std::fprintf(stderr, "Error: no display for the desktop interface (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                             "The command line works without one: see \"%s --help\".\n",
                     qPrintable(cli::platformWords().program));
        return cli::exitStatus(cli::ExitCode::unexpectedError);
    }
#if defined(HALVORINE_DESKTOP_MODULE)
    return loadAndRunDesktopMode(argc, argv);
#else
    return runDesktopMode(argc, argv);
#endif
#endif
}

} // namespace hv::app
