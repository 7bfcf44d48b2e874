/*
 * Runs the flash command from its arguments to the exit code. runFlash() parses the options, loads
 * the firmware from a local file or a server reference, settles the target, resolves the port into
 * a job and hands image and job to runTheFlash(), which shows progress and explains a failure.
 * Each step reports its own error and gives back a Step, so the caller only passes the exit code
 * on. One FlashStop is shared by all of it: the interrupt handler sets it, and it is checked
 * between steps so that nothing is flashed after Ctrl-C.
 */
#include "cli/commands.h"

#include "cli/command_arguments.h"
#include "cli/command_options.h"
#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/platform_words.h"
#include "cli/flash_server_reference.h"
#include "cli/exit_code.h"
#include "cli/failure_sentence.h"
#include "cli/flash_progress_line.h"
#include "cli/update_text_reporter.h"
#include "cli/flash_recovery.h"
#include "cli/interrupt_watcher.h"
#include "cli/prompt_for_target.h"
#include "firmware/firmware_classifier.h"
#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "flashing/flash_errors.h"
#include "flashing/flash_failure_cause.h"
#include "flashing/manual_updator.h"
#include "registry/product_registration.h"
#include "registry/project_ids.h"
#include "registry/target_registration.h"
#include "releases/http_getter.h"
#include "services/logger_names.h"
#include "services/unsafe_section.h"

#include <QPointer>

#include <optional>

namespace hv::cli {

namespace {
using registry::HalvorineProjectIds;

const services::Logger &log()
{
    return services::logger(services::LoggerName::cli);
}

// A local file, loaded and classified.
Step<FlashFirmware> loadLocal(const QString &path)
{
    FlashFirmware result;
    // The exit code separates a file the user must name differently (usage: wrong format or
    // unreadable) from one whose content will not do (firmwareData: too large, malformed). The
    // handler for std::exception must stay last, or it would catch the specific errors before
    // their own handlers.
    try {
        result.image = firmware::loadFirmwareFile(path);
    } catch (const firmware::UnsupportedFirmwareFormatError &) {
        printErr(QStringLiteral("Error: unsupported file format. Use .bin or .hex."));
        return Ended{ExitCode::usage};
    } catch (const firmware::UnreadableFirmwareFileError &e) {
        log().warning(e.textForm());
        printErr(QStringLiteral("Error: cannot read firmware file %1: %2.").arg(path, e.reason()));
        return Ended{ExitCode::usage};
    } catch (const firmware::FirmwareFileTooLargeError &e) {
        log().warning(e.textForm());
        // A negative size means that the exact size is not known, only that the limit was passed,
        // so the limit is printed instead.
        const QString size =
            e.size() < 0 ? QStringLiteral("more than %1 bytes").arg(e.limit()) : QStringLiteral("%1 bytes").arg(e.size());
        printErr(QStringLiteral("Error: firmware file %1 is too large: %2; no firmware image is larger than %3 bytes.")
                     .arg(path, size, QString::number(e.limit())));
        return Ended{ExitCode::firmwareData};
    } catch (const std::exception &e) {
        // Malformed Intel HEX: the file is there but cannot be understood as firmware.
        log().warning(kFirmwareUnreadableLog.arg(path, services::errorTextForm(e)));
        printErr(QStringLiteral("Error: ") + kFirmwareUnreadable.arg(services::errorText(e)));
        return Ended{ExitCode::firmwareData};
    }
    std::optional<firmware::FirmwareClassification> classification;
    try {
        classification = firmware::classify(result.image);
    } catch (const std::exception &e) {
        // More than one recogniser matched: saying "could not identify" would hide why.
        log().warning(QStringLiteral("Classification failed: %1").arg(services::errorTextForm(e)));
        printErr(QStringLiteral("Error: %1").arg(services::errorText(e)));
        return Ended{ExitCode::firmwareData};
    }
    // No match is a normal result and not an exception: the file was read but no recogniser
    // claimed it.
    if (!classification) {
        printErr(QStringLiteral("Error: could not identify firmware file."));
        return Ended{ExitCode::firmwareData};
    }
    // The id found here is what promptForTarget() later starts from.
    result.projectId = classification->projectId;
    printOut(QStringLiteral("Classified firmware: %1 (%2)")
                 .arg(registry::projectIdName(result.projectId))
                 .arg(registry::projectIdNumber(result.projectId)));
    return result;
}

// What Ctrl-C stops: a download ends at once, a flash the safe way (ManualUpdator::cancel); before
// the flash the command ends with nothing flashed.
struct FlashStop {
    // Changes only what text() says; interrupt() stops downloads whatever its value.
    bool downloading = false;
    // Clears itself when the updator is destroyed at the end of runTheFlash(), so a late Ctrl-C
    // does not reach a dead object.
    QPointer<flashing::ManualUpdator> flashing;
    bool interrupted = false;

    // The notice for a Ctrl-C, chosen by what is under way at that moment. The flash is asked
    // about before the download, and an open unsafe section before both, since it changes what the
    // interrupt can do.
    QString text() const
    {
        // Inside a section the flash is finished: the section's notice says so.
        if (flashing && services::UnsafeSection::isOpen())
            return QString();
        if (flashing)
            return QStringLiteral("the flash is cancelled the safe way: the module is told to abort and its port is closed");
        if (downloading)
            return QStringLiteral("the download under way is ended; nothing will be flashed");
        return QStringLiteral("nothing will be flashed");
    }
    // The flag is set before anything is stopped, so whatever resumes as a result already sees the
    // interrupt. Before the flash there is no updator to cancel, and the flag alone ends the
    // command at the next ended() check.
    void interrupt()
    {
        interrupted = true;
        releases::HttpGetter::stopAll();
        if (flashing)
            flashing->cancel();
    }
    // After a step: an interrupt ends the command before anything is flashed.
    Step<> ended() const
    {
        if (!interrupted)
            return {};
        printErr(QStringLiteral("Error: interrupted; nothing was flashed."));
        // flashFailed and not ExitCode::interrupted, which is kept for commands that write nothing
        // to a device.
        return Ended{ExitCode::flashFailed};
    }
};

// `source`, the firmware source as the user gave it, and the --gcu-port of a recovery in mode
// auto are what the user needs to recover a controller that a failed flash left without firmware.
QCoro::Task<ExitCode> runTheFlash(firmware::FirmwareImage image, flashing::ManualFlashJob job, QString source,
                                  std::optional<QString> gcuPortOption, FlashStop &stop)
{
    printOut(QString());
    printOut(QStringLiteral("Starting flash..."));
    flashing::ManualUpdator updator;
    FlashProgressLine line(TextUpdateReporter::stdoutIsTerminal());
    QString shown;
    // Stays empty when the flash fails before its first report; the failure sentence then says "at
    // the start".
    std::optional<flashing::FlashProgress> last;
    QObject::connect(&updator, &flashing::ManualUpdator::progress, &updator, [&](const flashing::FlashProgress &p) {
        // Stored before the comparison below, so a failure is described from the newest report
        // even when the line on screen did not change.
        last = p;
        // A large image reports every segment; redrawing an unchanged line only costs console writes.
        const QString text = FlashProgressLine::text(p);
        if (text == shown)
            return;
        shown = text;
        line.show(p);
    });
    QObject::connect(&updator, &flashing::ManualUpdator::waiting, &updator, [&](const services::PrescribedWait &wait) {
        shown.clear(); // the progress line comes again after the wait
        line.showWait(wait);
    });
    // From here on Ctrl-C cancels this updator. `stop` lives in runFlash()'s frame, which awaits
    // this coroutine and so outlives it.
    stop.flashing = &updator;
    // Only the image and the factory are moved out; job.port and job.target are still needed for
    // the failure messages.
    const flashing::ManualFlashResult result =
        co_await updator.flashFile(std::move(image), job.port, job.target, std::move(job.factory));
    // The progress line is closed before the result is printed, whatever the outcome.
    line.finish();
    if (result.success) {
        printOut(QStringLiteral("Update completed successfully."));
        co_return ExitCode::success;
    }
    printErr(QStringLiteral("Error: %1").arg(result.message.isEmpty() ? QStringLiteral("flash failed.") : result.message));
    // A flash that failed on its own says where it stood and how to retry (a controller left
    // without firmware gets its recovery lines instead); a port that did not open and a
    // cancellation say just that.
    if (!result.cause.isEmpty() && !result.portNotOpened && !stop.interrupted) {
        const registry::TargetRegistration *registration = registry::targetRegistrationFor(job.target);
        // A target without a registration is still named, by the text of its project id.
        const QString module = registration ? registration->name : registry::projectIdText(job.target);
        // One attempt, so the sentence has no "after ... attempts". An empty retry command leaves
        // that part out: a controller without firmware needs the recovery lines below, not the
        // same command again.
        printErr(moduleFailureSentence(module, last, 1, result.cause,
                                       result.controllerNeedsRecovery ? QString() : thisCommandLine()));
    } else if (!result.cause.isEmpty()) {
        // Reached for a port that did not open or a flash the user interrupted: the cause alone,
        // without a stage or a retry.
        printErr(result.cause);
    }
    if (!result.hint.isEmpty())
        printErr(result.hint);
    // Does not depend on why the flash ended, so a cancelled flash that left the controller in
    // need of recovery prints these lines too.
    if (result.controllerNeedsRecovery) {
        for (const QString &line : flashing::controllerRecoveryLines(source, job.port, gcuPortOption))
            printErr(line);
    }
    // A port that cannot be opened is a device problem (as for query, sysaction and update):
    // nothing was flashed.
    co_return result.portNotOpened ? ExitCode::deviceUnreachable : ExitCode::flashFailed;
}
} // namespace

// Order matters here: everything that can be refused from the arguments alone comes first, then
// loading, then the question about the target, and the port is resolved last. A mistyped option
// therefore costs no download.
QCoro::Task<ExitCode> runFlash(QStringList args)
{
    CommandOptions options(QStringLiteral("flash"));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), platformWords().port + QStringLiteral(" or \"auto\"."),
                     QStringLiteral("auto"));
    options.addValue(QStringLiteral("target"), QLatin1Char('t'), QStringLiteral("Target device ID (int)."));
    addRecoveryOptions(options);
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), kHelpOptionText);

    options.addPositional(QStringLiteral("<firmware>"));

    // Looks at the raw arguments before parsing, so help is shown even when the rest of the line
    // is wrong or the firmware is missing.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        const PlatformWords &w = platformWords();
        printLines({QStringLiteral("Usage: %1 flash <firmware> [options]").arg(w.program), QString(),
                    QStringLiteral("Flashes firmware to a connected device."), QString(), QStringLiteral("Firmware sources:"),
                    QStringLiteral("  Local file:        %1").arg(w.exampleFile),
                    QStringLiteral("  Server reference:  <product>:<package_key>:<firmware_id>"), QString(),
                    QStringLiteral("Target selection:"),
                    QStringLiteral("  The target is inferred from the firmware ID when possible."),
                    QStringLiteral("  If multiple targets use the same firmware ID, you will be prompted to choose."),
                    QStringLiteral("  \"help targets\" lists the target IDs."), QString()});
        for (const QString &line : recoveryHelpLines())
            printOut(line);
        printOut(options.listing());
        co_return ExitCode::success;
    }
    if (const Step<> parsed = parseCommandArguments(options, args); parsed.ended())
        co_return parsed.exitCode();
    // The parser does not insist on the positional, so its absence is noticed here.
    if (!options.positional()) {
        printErr(QStringLiteral("Error: flash requires a <firmware> argument. Use \"flash --help\" for usage."));
        co_return ExitCode::usage;
    }
    const QString source = *options.positional();
    if (const Step<> usable = checkPortOptions(options); usable.ended())
        co_return usable.exitCode();
    FlashStop stop;
    // Declared after `stop`, which both lambdas hold by reference, so it is destroyed before it.
    InterruptWatcher interrupts([&stop] { return stop.text(); }, true);
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &interrupts, [&stop] {
        log().info(QStringLiteral("Interrupted; cancelling the flash"));
        stop.interrupt();
    });
    printOut(QStringLiteral("Preparing flash job..."));
    printOut(QStringLiteral("Source: %1").arg(source));

    // A colon alone is not enough, since a Windows path has one too: "C:\fw\a.bin" contains a
    // backslash and is a local file, while "a:b:c" has neither slash and is a server reference.
    const bool isServerReference = source.contains(QLatin1Char(':')) && !source.contains(QLatin1Char('\\'))
                                   && !source.contains(QLatin1Char('/'));
    // Starts as an error only to have a value; both branches below replace it.
    Step<FlashFirmware> firmware = Ended{ExitCode::unexpectedError};
    if (isServerReference) {
        stop.downloading = true;
        QCoro::Task<Step<FlashFirmware>> loading = loadServerReference(source);
        firmware = co_await std::move(loading);
        stop.downloading = false;
    } else {
        firmware = loadLocal(source);
    }
    // Asked before the interrupt check, so a load that failed keeps its own message and exit code,
    // even if Ctrl-C was what ended it.
    if (firmware.ended())
        co_return firmware.exitCode();
    if (const Step<> stopped = stop.ended(); stopped.ended())
        co_return stopped.exitCode();

    // The question reads standard input at once: Ctrl-C there ends the command on the spot
    // (nothing is open yet, nothing was flashed).
    const Step<HalvorineProjectIds> target = [&] {
        // Lives only as long as the lambda: once the question is answered, Ctrl-C goes back to the
        // watcher's normal handling, which the flash needs in order to stop in an orderly way.
        const InterruptWatcher::EndAtOnce atOnce("Error: interrupted; nothing was flashed.\n", exitStatus(ExitCode::flashFailed));
        return promptForTarget(firmware->projectId, options.value(QStringLiteral("target")));
    }();
    if (target.ended())
        co_return target.exitCode();
    if (const Step<> stopped = stop.ended(); stopped.ended())
        co_return stopped.exitCode();
    printOut(QStringLiteral("Target device: %1 (%2)").arg(registry::projectIdName(*target)).arg(registry::projectIdNumber(*target)));
    const Step<flashing::ManualFlashRequest> request = flashRequestFromOptions(options, *target);
    if (request.ended())
        co_return request.exitCode();

    QCoro::Task<Step<flashing::ManualFlashJob>> resolving = resolveFlashJob(*request);
    Step<flashing::ManualFlashJob> job = co_await std::move(resolving);
    if (job.ended())
        co_return job.exitCode();
    // The last check before the flash: an interrupt during port resolution still ends the command
    // with nothing written.
    if (const Step<> stopped = stop.ended(); stopped.ended())
        co_return stopped.exitCode();
    std::optional<QString> gcuPortOption;
    // In the other recovery modes the option stays empty, and the recovery lines are built without
    // a GCU port.
    if (request->recovery == flashing::McuRecoveryMode::automatic)
        gcuPortOption = request->gcuPortOption;
    // value() gives an rvalue only on a moved Step, so the image and the job are moved, not
    // copied. The source goes along as typed, for the recovery lines.
    co_return co_await runTheFlash(std::move(firmware).value().image, std::move(job).value(), source, gcuPortOption, stop);
}

} // namespace hv::cli
