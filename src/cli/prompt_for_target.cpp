/*
 * Settles which target a firmware goes to, trying the sources in a fixed order: the --target
 * option, then a sole compatible target, then a question repeated until it is answered. The
 * overload without a stream only supplies standard input. Each target returned comes from the
 * registry's compatible list, so neither an option nor an answer can get past that check.
 */
#include "cli/prompt_for_target.h"

#include "cli/console.h"
#include "registry/target_registration.h"

#include <QIODevice>

#include <cstdio>

namespace hv::cli {

using registry::HalvorineProjectIds;

namespace {
std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    // Text that is not wholly a decimal number, or does not fit an int, gives nullopt rather than
    // 0.
    return ok ? std::optional<int>(n) : std::nullopt;
}
} // namespace

Step<HalvorineProjectIds> promptForTarget(HalvorineProjectIds firmware, std::optional<QString> targetOption)
{
    QTextStream input(stdin, QIODevice::ReadOnly);
    return promptForTarget(firmware, std::move(targetOption), input);
}

Step<HalvorineProjectIds> promptForTarget(HalvorineProjectIds firmware, std::optional<QString> targetOption,
                                                   QTextStream &input)
{
    const auto compatible = registry::compatibleTargets(firmware);
    const int f = registry::projectIdNumber(firmware);
    if (compatible.empty()) {
        printErr(QStringLiteral("Error: no compatible targets found for firmware %1 (%2).")
                     .arg(registry::projectIdName(firmware))
                     .arg(f));
        return Ended{ExitCode::usage};
    }
    QStringList numbers;
    for (const auto &entry : compatible)
        numbers << QString::number(registry::projectIdNumber(entry.first));
    const QString list = numbers.join(QStringLiteral(", "));
    // Returns the listed ID itself, never a number converted to one, so what is not in the list
    // cannot come out.
    auto compatibleId = [&](int n) -> std::optional<HalvorineProjectIds> {
        for (const auto &entry : compatible) {
            if (registry::projectIdNumber(entry.first) == n)
                return entry.first;
        }
        return std::nullopt;
    };

    // A given option is checked even when only one target is compatible, so a wrong number is
    // reported rather than replaced by the right one.
    if (targetOption) {
        const auto t = wholeNumber(*targetOption);
        if (!t) {
            printErr(QStringLiteral("Error: --target must be an integer."));
            return Ended{ExitCode::usage};
        }
        // The lookup uses the parsed number written out again, so "007" is looked up as "7". It
        // comes before the compatibility check so that an ID nobody knows gets its own message.
        if (!registry::projectIdFromText(QString::number(*t))) {
            printErr(QStringLiteral("Error: unknown target ID %1.").arg(*t));
            return Ended{ExitCode::usage};
        }
        if (const auto id = compatibleId(*t))
            return *id;
        printErr(QStringLiteral("Error: target %1 is not compatible with firmware %2.").arg(*t).arg(f));
        printErr(QStringLiteral("Compatible targets: %1").arg(list));
        return Ended{ExitCode::usage};
    }

    if (compatible.size() == 1)
        return compatible.front().first;

    printOut(QStringLiteral("Multiple targets are compatible with firmware %1 (%2):")
                 .arg(registry::projectIdName(firmware))
                 .arg(f));
    for (const auto &[id, registration] : compatible) {
        // leftJustified pads but does not cut, so a longer name pushes its row out and stays
        // whole.
        printOut(QStringLiteral("  ") + QString::number(registry::projectIdNumber(id)).leftJustified(4) +
                 QLatin1Char(' ') + registry::projectIdName(id).leftJustified(24) + QLatin1Char(' ') +
                 registration->name);
    }
    for (;;) {
        writeOut(QStringLiteral("Select target ID: "));
        QString line;
        // The end of the input must end the command: asking again would fail the same way and loop
        // forever. A blank line counts as giving up too.
        if (!input.readLineInto(&line) || line.trimmed().isEmpty()) {
            printErr(QStringLiteral("Error: no target selected."));
            return Ended{ExitCode::usage};
        }
        const auto n = wholeNumber(line.trimmed());
        if (n) {
            if (const auto id = compatibleId(*n))
                return *id;
        }
        printErr(QStringLiteral("Invalid selection. Enter one of: %1").arg(list));
    }
}

} // namespace hv::cli
