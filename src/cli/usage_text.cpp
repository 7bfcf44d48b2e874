#include "cli/command_line.h"

#include "registry/product_registration.h"
#include "registry/target_registration.h"

namespace hv::cli {

QString usageText()
{
    using namespace registry;
    QStringList lines{
        QStringLiteral("Halvorine Update Tool CLI"),
        QString(),
        QStringLiteral("Usage:"),
        QStringLiteral("  halvorine_update_tool.exe <command> [arguments] [options]"),
        QStringLiteral("  halvorine_update_tool.exe --version"),
        QString(),
        QStringLiteral("Commands:"),
        QStringLiteral("  scan        Scan COM ports and identify connected devices"),
        QStringLiteral("  query       Query firmware versions from a Halvorine device"),
        QStringLiteral("  sysaction   Send a Halvorine system action to a device"),
        QStringLiteral("  flash       Flash a local firmware file or a server release payload"),
        QStringLiteral("  releases    List releases available on the server"),
        QStringLiteral("  help        Show this help message"),
        QStringLiteral("  update      Update every module of a connected product to a release"),
        QString(),
        QStringLiteral("Global options:"),
        QStringLiteral("  -h, --help        Show help"),
        QStringLiteral("      --version     Show application version and exit"),
        QStringLiteral("  -v [level]        Enable console logs. Default level: info"),
        QString(),
        QStringLiteral("Products:"),
        QStringLiteral("  ") + QStringLiteral("CLI key").leftJustified(18) + QLatin1Char(' ') +
            QStringLiteral("Display name").leftJustified(22) + QStringLiteral(" Primary terminal"),
        QStringLiteral("  ") + QString(18, QLatin1Char('-')) + QLatin1Char(' ') + QString(22, QLatin1Char('-')) +
            QLatin1Char(' ') + QString(20, QLatin1Char('-')),
    };
    for (HalvorineProduct product : registeredProducts()) {
        const ProductRegistration &r = productRegistrationFor(product);
        lines << QStringLiteral("  ") + r.key.leftJustified(18) + QLatin1Char(' ') + r.displayName.leftJustified(22) +
                     QLatin1Char(' ') + projectIdName(r.primaryTerminal) + QStringLiteral(" (") +
                     QString::number(projectIdNumber(r.primaryTerminal)) + QLatin1Char(')');
    }
    lines << QString() << QStringLiteral("Projects:")
          << QStringLiteral("  ") + QStringLiteral("ID").leftJustified(6) + QLatin1Char(' ') +
                 QStringLiteral("Enum").leftJustified(28) + QStringLiteral(" Name")
          << QStringLiteral("  ") + QString(6, QLatin1Char('-')) + QLatin1Char(' ') + QString(28, QLatin1Char('-')) +
                 QLatin1Char(' ') + QString(30, QLatin1Char('-'));
    for (HalvorineProjectIds id : allProjectIds()) {
        const TargetRegistration *target = targetRegistrationFor(id);
        lines << QStringLiteral("  ") + QString::number(projectIdNumber(id)).leftJustified(6) + QLatin1Char(' ') +
                     projectIdName(id).leftJustified(28) + QLatin1Char(' ') + (target ? target->name : QString());
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace hv::cli
