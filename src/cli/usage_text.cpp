/*
 * Builds the help texts as lists of lines joined into one string with a closing line break.
 * usageText mixes fixed text with the platform's words for ports and program name, and takes its
 * product table from the registry; targetsText lists the registry's project ids the same way. A
 * product or id added to the registry therefore appears without a change here, and the level words
 * come from logLevelWords.
 */
#include "cli/command_line.h"

#include "cli/platform_words.h"
#include "registry/product_registration.h"
#include "registry/target_registration.h"

namespace hv::cli {

QString usageText()
{
    using namespace registry;
    const PlatformWords &w = platformWords();
    // The examples need two different ports. Only an example port of COM3 gives COM4; any other
    // value gets the Linux-style second name, so a change of the platform's example port must be
    // matched here.
    const QString secondPort = w.examplePort == QLatin1String("COM3") ? QStringLiteral("COM4") : QStringLiteral("/dev/ttyUSB1");
    QStringList lines{
        QStringLiteral("Halvorine Update Tool CLI"),
        QString(),
        QStringLiteral("Usage:"),
        QStringLiteral("  %1 <command> [arguments] [options]").arg(w.program),
        QStringLiteral("  %1 help <command>").arg(w.program),
        QStringLiteral("  %1 --version").arg(w.program),
        QString(),
        QStringLiteral("Commands:"),
        QStringLiteral("  update      Update every module of a connected product to a release"),
        QStringLiteral("  scan        Scan %1 and identify connected devices").arg(w.ports),
        QStringLiteral("  query       Query firmware versions from a Halvorine device"),
        QStringLiteral("  sysaction   Send a Halvorine system action to a device"),
        QStringLiteral("  flash       Flash a local firmware file or a server release payload"),
        QStringLiteral("  releases    List releases available on the server"),
        QStringLiteral("  help        Show this help; \"help <command>\" shows a command's options,"),
        QStringLiteral("              \"help targets\" the module project ids"),
        QString(),
        QStringLiteral("Global options:"),
        QStringLiteral("  -h, --help        Show help"),
        QStringLiteral("      --version     Show application version and exit"),
        QStringLiteral("  -v [level]        Enable console logs. Default level: info"),
        QStringLiteral("                    (levels: %1)").arg(logLevelWords().join(QStringLiteral(", "))),
        QString(),
        QStringLiteral("Products:"),
        QStringLiteral("  ") + QStringLiteral("CLI key").leftJustified(18) + QLatin1Char(' ') +
            QStringLiteral("Display name").leftJustified(22) + QStringLiteral(" Primary terminal"),
        QStringLiteral("  ") + QString(18, QLatin1Char('-')) + QLatin1Char(' ') + QString(22, QLatin1Char('-')) +
            QLatin1Char(' ') + QString(20, QLatin1Char('-')),
    };
    // One row per product, under the headings above: the key padded to 18 characters and the name
    // to 22, so "vlt" gets 15 spaces. A longer key is not cut but shifts the rest of its row, and
    // a wider column means changing the heading and dashes too.
    for (HalvorineProduct product : registeredProducts()) {
        const ProductRegistration &r = productRegistrationFor(product);
        lines << QStringLiteral("  ") + r.key.leftJustified(18) + QLatin1Char(' ') + r.displayName.leftJustified(22) +
                     QLatin1Char(' ') + projectIdName(r.primaryTerminal) + QStringLiteral(" (") +
                     QString::number(projectIdNumber(r.primaryTerminal)) + QLatin1Char(')');
    }
    lines << QString() << QStringLiteral("To update a connected product, see what would change first, then update:")
          << QStringLiteral("  %1 update --dry-run").arg(w.program) << QStringLiteral("  %1 update").arg(w.program)
          << QString()
          << QStringLiteral("With several products connected, choose one by its key or by its ports (scan names them):")
          << QStringLiteral("  %1 update --product vlt").arg(w.program)
          << QStringLiteral("  %1 update -p %2,%3").arg(w.program, w.examplePort, secondPort);
    // join() puts breaks only between lines, so the last one is added here; the empty strings in
    // the list become blank lines.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString targetsText()
{
    using namespace registry;
    QStringList lines{QStringLiteral("Module project ids (flash --target, update --target):"), QString(),
                      QStringLiteral("  ") + QStringLiteral("ID").leftJustified(6) + QLatin1Char(' ') +
                          QStringLiteral("Enum").leftJustified(28) + QStringLiteral(" Name"),
                      QStringLiteral("  ") + QString(6, QLatin1Char('-')) + QLatin1Char(' ') + QString(28, QLatin1Char('-')) +
                          QLatin1Char(' ') + QString(30, QLatin1Char('-'))};
    for (HalvorineProjectIds id : allProjectIds()) {
        // An id may have no registration; its row then keeps the number and enum name and leaves
        // the name empty.
        const TargetRegistration *target = targetRegistrationFor(id);
        lines << QStringLiteral("  ") + QString::number(projectIdNumber(id)).leftJustified(6) + QLatin1Char(' ') +
                     projectIdName(id).leftJustified(28) + QLatin1Char(' ') + (target ? target->name : QString());
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The words stand in the order usageText prints them, "all, finest, finer" and so on. The default
// level named there is fixed text and does not follow this list.
QStringList logLevelWords()
{
    return {QStringLiteral("all"),  QStringLiteral("finest"),  QStringLiteral("finer"), QStringLiteral("fine"),
            QStringLiteral("info"), QStringLiteral("warning"), QStringLiteral("severe")};
}

} // namespace hv::cli
