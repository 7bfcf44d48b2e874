#include "cli/commands.h"

#include "cli/command_options.h"
#include "cli/console.h"
#include "cli/flash_server_reference.h"
#include "cli/flash_progress_line.h"
#include "cli/interrupt_watcher.h"
#include "cli/prompt_for_target.h"
#include "firmware/firmware_classifier.h"
#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "flashing/manual_updator.h"
#include "registry/product_registration.h"
#include "registry/project_ids.h"
#include "sapi/port_resolution.h"
#include "services/logger.h"

#include <optional>

namespace hv::cli {

namespace {
using registry::HalvorineProjectIds;

const services::Logger &log()
{
    static const services::Logger logger(QStringLiteral("CLI"));
    return logger;
}

// A loaded and classified local file, or the exit code that ended the attempt.
struct LocalFirmware {
    firmware::FirmwareImage image;
    HalvorineProjectIds projectId = HalvorineProjectIds::INVALID_PROJECT;
};

std::optional<LocalFirmware> loadLocal(const QString &path, int &exitCode)
{
    LocalFirmware result;
    try {
        result.image = firmware::loadFirmwareFile(path);
    } catch (const firmware::UnsupportedFirmwareFormatError &) {
        printErr(QStringLiteral("Error: unsupported file format. Use .bin or .hex."));
        exitCode = 2;
        return std::nullopt;
    } catch (const firmware::FirmwareFileError &e) {
        log().warning(e.text());
        printErr(QStringLiteral("Error: cannot read firmware file %1.").arg(path));
        exitCode = 2;
        return std::nullopt;
    } catch (const std::exception &e) {
        // Malformed Intel HEX: the file is there but cannot be understood as firmware.
        log().warning(QStringLiteral("Failed to read firmware file %1: %2").arg(path, services::errorText(e)));
        printErr(QStringLiteral("Error: could not read firmware file: %1").arg(services::errorText(e)));
        exitCode = 4;
        return std::nullopt;
    }
    std::optional<firmware::FirmwareClassification> classification;
    try {
        classification = firmware::classify(result.image);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Classification failed: %1").arg(services::errorText(e)));
    }
    if (!classification) {
        printErr(QStringLiteral("Error: could not identify firmware file."));
        exitCode = 4;
        return std::nullopt;
    }
    result.projectId = classification->projectId;
    printOut(QStringLiteral("Classified firmware: %1 (%2)")
                 .arg(registry::projectIdName(result.projectId))
                 .arg(registry::projectIdNumber(result.projectId)));
    return result;
}

QCoro::Task<int> runTheFlash(firmware::FirmwareImage image, QString port, HalvorineProjectIds target)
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
    const flashing::ManualFlashResult result = co_await updator.flashFile(std::move(image), port, target);
    line.finish();
    if (result.success) {
        printOut(QStringLiteral("Update completed successfully."));
        co_return 0;
    }
    printErr(QStringLiteral("Error: %1").arg(result.message.isEmpty() ? QStringLiteral("flash failed.") : result.message));
    co_return 5;
}
} // namespace

QCoro::Task<int> runFlash(QStringList args)
{
    CommandOptions options(QStringLiteral("flash"));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), QStringLiteral("COM port or \"auto\"."),
                     QStringLiteral("auto"));
    options.addValue(QStringLiteral("target"), QLatin1Char('t'), QStringLiteral("Target device ID (int)."));
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), QStringLiteral("Show help for this command."));

    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        for (const char *text : {"Usage: halvorine_update_tool.exe flash <firmware> [options]", "",
                                 "Flashes firmware to a connected device.", "", "Firmware sources:",
                                 "  Local file:        .\\firmware\\gcu.bin",
                                 "  Server reference:  <product>:<package_key>:<firmware_id>", "", "Target selection:",
                                 "  The target is inferred from the firmware ID when possible.",
                                 "  If multiple targets use the same firmware ID, you will be prompted to choose.", ""})
            printOut(QString::fromLatin1(text));
        printOut(options.listing());
        co_return 0;
    }
    if (args.isEmpty()) {
        printErr(QStringLiteral("Error: flash requires a <firmware> argument. Use \"flash --help\" for usage."));
        co_return 2;
    }
    const QString source = args.takeFirst();
    if (const auto problem = options.parse(args)) {
        printErr(QStringLiteral("Error: %1").arg(*problem));
        co_return 2;
    }
    printOut(QStringLiteral("Preparing flash job..."));
    printOut(QStringLiteral("Source: %1").arg(source));

    const bool isServerReference = source.contains(QLatin1Char(':')) && !source.contains(QLatin1Char('\\'))
                                   && !source.contains(QLatin1Char('/'));
    int exitCode = 0;
    std::optional<LocalFirmware> local;
    if (isServerReference) {
        ServerReferenceFirmware server = co_await loadServerReference(source);
        if (!server.image)
            co_return exitStatus(server.exitCode);
        local = LocalFirmware{std::move(*server.image), server.projectId};
    } else {
        local = loadLocal(source, exitCode);
        if (!local)
            co_return exitCode;
    }

    const auto target = promptForTarget(local->projectId, options.value(QStringLiteral("target")));
    if (!target)
        co_return 2;
    printOut(QStringLiteral("Target device: %1 (%2)").arg(registry::projectIdName(*target)).arg(registry::projectIdNumber(*target)));

    const auto port = co_await sapi::resolvePortForTarget(options.value(QStringLiteral("port")).value_or(QStringLiteral("auto")),
                                                          *target, log());
    if (!port) {
        printErr(QStringLiteral("Error: could not find a suitable COM port for target %1.").arg(registry::projectIdNumber(*target)));
        co_return 3;
    }
    printOut(QStringLiteral("Port: %1").arg(*port));
    co_return co_await runTheFlash(std::move(local->image), *port, *target);
}

} // namespace hv::cli
