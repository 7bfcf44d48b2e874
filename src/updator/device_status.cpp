/*
 * Derives a module's status from its installed and offered version texts, and turns a status into
 * a fixed name or into the label a user reads.
 */
#include "updator/device_status.h"

namespace hv::updator {

QString deviceStatusName(DeviceStatus status)
{
    // Without a default label, compilers can point out an enumerator added later; the return below
    // the switch serves values outside the enum.
    switch (status) {
    case DeviceStatus::disconnected:
        return QStringLiteral("disconnected");
    case DeviceStatus::readyForUpdate:
        return QStringLiteral("readyForUpdate");
    case DeviceStatus::upToDate:
        return QStringLiteral("upToDate");
    case DeviceStatus::pending:
        return QStringLiteral("pending");
    }
    return QStringLiteral("unknown");
}

QString deviceStatusLabel(DeviceStatus status, bool required)
{
    switch (status) {
    case DeviceStatus::disconnected:
        return required ? QStringLiteral("Required \u2013 Disconnected") : QStringLiteral("Disconnected");
    case DeviceStatus::readyForUpdate:
        return QStringLiteral("Ready to update");
    case DeviceStatus::upToDate:
        return QStringLiteral("Up to date");
    case DeviceStatus::pending:
        return QStringLiteral("Pending");
    }
    return {};
}

DeviceStatus deviceStatusFor(const std::optional<QString> &current, const std::optional<QString> &available)
{
    // Tested first, so a module that reports nothing never shows as ready, whatever the release
    // offers. Just these two zero texts count; "0.0" would be compared like a real version.
    if (!current || *current == QLatin1String("0.0.0") || *current == QLatin1String("0.0.0.0"))
        return DeviceStatus::disconnected;
    if (!available)
        return DeviceStatus::pending;
    // Compared as text on purpose: "1.2" and "1.2.0" are different builds to the release.
    if (*available == *current)
        return DeviceStatus::upToDate;
    // Installed "1.3.0" against an offered "1.2.0" ends here too.
    return DeviceStatus::readyForUpdate;
}

} // namespace hv::updator
