#include "cli/commands.h"

#include "cli/command_arguments.h"
#include "cli/command_options.h"
#include "cli/console.h"
#include "cli/flash_server_reference.h"
#include "cli/exit_code.h"
#include "cli/flash_progress_line.h"
#include "cli/flash_recovery.h"
#include "cli/interrupt_watcher.h"
#include "cli/prompt_for_target.h"
#include "firmware/firmware_classifier.h"
#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "flashing/flash_errors.h"
#include "flashing/flash_failure_cause.h"
#include "flashing/flasher_factory.h"
#include "flashing/manual_updator.h"
#include "registry/product_registration.h"
#include "registry/project_ids.h"
#include "registry/target_registration.h"
#include "sapi/port_resolution.h"
#include "services/logger_names.h"

#include <optional>
#include <variant>

namespace hv::cli {

namespace {
using registry::HalvorineProjectIds;

const services::Logger &log()
{
    return services::logger(services::LoggerName::cli);
}

// A loaded and classified local file.
struct LocalFirmware {
    firmware::FirmwareImage image;
    HalvorineProjectIds projectId = HalvorineProjectIds::INVALID_PROJECT;
};

// The loaded file, or the exit code that ended the attempt (its reason has been printed).
using LocalLoad = std::variant<LocalFirmware, ExitCode>;

LocalLoad loadLocal(const QString &path)
{
    LocalFirmware result;
    try {
        result.image = firmware::loadFirmwareFile(path);
    } catch (const firmware::UnsupportedFirmwareFormatError &) {
        printErr(QStringLiteral("Error: unsupported file format. Use .bin or .hex."));
        return ExitCode::usage;
    } catch (const firmware::UnreadableFirmwareFileError &e) {
        log().warning(e.textForm());
        printErr(QStringLiteral("Error: cannot read firmware file %1: %2.").arg(path, e.reason()));
        return ExitCode::usage;
    } catch (const firmware::FirmwareFileTooLargeError &e) {
        log().warning(e.textForm());
        const QString size =
            e.size() < 0 ? QStringLiteral("more than %1 bytes").arg(e.limit()) : QStringLiteral("%1 bytes").arg(e.size());
        printErr(QStringLiteral("Error: firmware file %1 is too large: %2; no firmware image is larger than %3 bytes.")
                     .arg(path, size, QString::number(e.limit())));
        return ExitCode::firmwareData;
    } catch (const std::exception &e) {
        // Malformed Intel HEX: the file is there but cannot be understood as firmware.
        log().warning(QStringLiteral("Failed to read firmware file %1: %2").arg(path, services::errorTextForm(e)));
        printErr(QStringLiteral("Error: could not read firmware file: %1").arg(services::errorText(e)));
        return ExitCode::firmwareData;
    }
    std::optional<firmware::FirmwareClassification> classification;
    try {
        classification = firmware::classify(result.image);
    } catch (const std::exception &e) {
        // More than one recogniser matched: saying "could not identify" would hide why.
        log().warning(QStringLiteral("Classification failed: %1").arg(services::errorTextForm(e)));
        printErr(QStringLiteral("Error: %1").arg(services::errorText(e)));
        return ExitCode::firmwareData;
    }
    if (!classification) {
        printErr(QStringLiteral("Error: could not identify firmware file."));
        return ExitCode::firmwareData;
    }
    result.projectId = classification->projectId;
    printOut(QStringLiteral("Classified firmware: %1 (%2)")
                 .arg(registry::projectIdName(result.projectId))
                 .arg(registry::projectIdNumber(result.projectId)));
    return result;
}

// Whether this build can flash the target at all, asked of the flasher factory itself so the
// answer cannot drift from it; prints the refusal. Checked before any port is scanned or opened.
bool buildCanFlash(HalvorineProjectIds target)
{
    const registry::TargetRegistration *registration = registry::targetRegistrationFor(target);
    if (!registration)
        return true; // the updator reports a missing registration in its own words
    try {
        // Construction touches no port; the flasher is dropped at once.
        (void)flashing::createFlasher(*registration, QString());
        return true;
    } catch (const flashing::UnsupportedFlasherError &e) {
        log().warning(QStringLiteral("Flash refused: %1").arg(e.textForm()));
        printErr(QStringLiteral("Error: %1").arg(e.text()));
        return false;
    }
}

// What the user needs to recover a controller that a failed flash left without firmware.
struct RecoveryAdvice {
    QString source;                // the firmware source as the user gave it
    std::optional<QString> gcuPort; // the --gcu-port of this run, if it had one
};

QCoro::Task<ExitCode> runTheFlash(firmware::FirmwareImage image, QString port, HalvorineProjectIds target,
                                  RecoveryAdvice advice, std::optional<flashing::FlasherFactory> factory = std::nullopt)
{
    printOut(QString());
    printOut(QStringLiteral("Starting flash..."));
    flashing::ManualUpdator updator;
    FlashProgressLine line;
    QString shown;
    QObject::connect(&updator, &flashing::ManualUpdator::progress, &updator, [&](const flashing::FlashProgress &p) {
        // A large image reports every segment; redrawing an unchanged line only costs console writes.
        const QString text = FlashProgressLine::text(p);
        if (text == shown)
            return;
        shown = text;
        line.show(p);
    });
    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &updator, [&] {
        log().info(QStringLiteral("Interrupted; cancelling the flash"));
        updator.cancel();
    });
    const flashing::ManualFlashResult result = co_await updator.flashFile(std::move(image), port, target, std::move(factory));
    line.finish();
    if (result.success) {
        printOut(QStringLiteral("Update completed successfully."));
        co_return ExitCode::success;
    }
    printErr(QStringLiteral("Error: %1").arg(result.message.isEmpty() ? QStringLiteral("flash failed.") : result.message));
    if (!result.cause.isEmpty())
        printErr(result.cause);
    if (!result.hint.isEmpty())
        printErr(result.hint);
    if (result.controllerNeedsRecovery) {
        for (const QString &line : flashing::controllerRecoveryLines(advice.source, port, advice.gcuPort))
            printErr(line);
    }
    co_return ExitCode::flashFailed;
}
} // namespace

QCoro::Task<ExitCode> runFlash(QStringList args)
{
    CommandOptions options(QStringLiteral("flash"));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), QStringLiteral("COM port or \"auto\"."),
                     QStringLiteral("auto"));
    options.addValue(QStringLiteral("target"), QLatin1Char('t'), QStringLiteral("Target device ID (int)."));
    addRecoveryOptions(options);
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), QStringLiteral("Show help for this command."));

    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        for (const char *text : {"Usage: halvorine_update_tool.exe flash <firmware> [options]", "",
                                 "Flashes firmware to a connected device.", "", "Firmware sources:",
                                 "  Local file:        .\\firmware\\gcu.bin",
                                 "  Server reference:  <product>:<package_key>:<firmware_id>", "", "Target selection:",
                                 "  The target is inferred from the firmware ID when possible.",
                                 "  If multiple targets use the same firmware ID, you will be prompted to choose.", ""})
            printOut(QString::fromLatin1(text));
        for (const QString &line : recoveryHelpLines())
            printOut(line);
        printOut(options.listing());
        co_return ExitCode::success;
    }
    if (args.isEmpty()) {
        printErr(QStringLiteral("Error: flash requires a <firmware> argument. Use \"flash --help\" for usage."));
        co_return ExitCode::usage;
    }
    const QString source = args.takeFirst();
    if (const auto ended = parseCommandArguments(options, args))
        co_return *ended;
    if (!portOptionsUsable(options))
        co_return ExitCode::usage;
    printOut(QStringLiteral("Preparing flash job..."));
    printOut(QStringLiteral("Source: %1").arg(source));

    const bool isServerReference = source.contains(QLatin1Char(':')) && !source.contains(QLatin1Char('\\'))
                                   && !source.contains(QLatin1Char('/'));
    LocalFirmware local;
    if (isServerReference) {
        ServerReferenceFirmware server = co_await loadServerReference(source);
        if (!server.image)
            co_return server.exitCode;
        local = LocalFirmware{std::move(*server.image), server.projectId};
    } else {
        LocalLoad loaded = loadLocal(source);
        if (const ExitCode *failed = std::get_if<ExitCode>(&loaded))
            co_return *failed;
        local = std::move(std::get<LocalFirmware>(loaded));
    }

    const auto target = promptForTarget(local.projectId, options.value(QStringLiteral("target")));
    if (!target)
        co_return ExitCode::usage;
    printOut(QStringLiteral("Target device: %1 (%2)").arg(registry::projectIdName(*target)).arg(registry::projectIdNumber(*target)));
    if (!buildCanFlash(*target))
        co_return ExitCode::flashFailed;
    const std::optional<FlashRecovery> recovery = recoveryFromOptions(options, *target);
    if (!recovery)
        co_return ExitCode::usage;

    const auto port = co_await sapi::resolvePortForTarget(options.value(QStringLiteral("port")).value_or(QStringLiteral("auto")),
                                                          *target, services::LoggerName::cli);
    if (!port) {
        printErr(QStringLiteral("Error: could not find a suitable COM port for target %1.").arg(registry::projectIdNumber(*target)));
        co_return ExitCode::deviceUnreachable;
    }
    printOut(QStringLiteral("Port: %1").arg(*port));
    ExitCode recoveryExit = ExitCode::success;
    std::optional<flashing::FlasherFactory> factory = co_await recoveryFlasherFactory(*recovery, &recoveryExit);
    if (recoveryExit != ExitCode::success)
        co_return recoveryExit;
    RecoveryAdvice advice{source, std::nullopt};
    if (recovery->mode == flashing::McuRecoveryMode::automatic)
        advice.gcuPort = recovery->gcuPortOption;
    co_return co_await runTheFlash(std::move(local.image), *port, *target, std::move(advice), std::move(factory));
}

} // namespace hv::cli
