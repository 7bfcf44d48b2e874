#pragma once

#include <QString>

#include <optional>

namespace hv::updator {

// Where a module of a connected product stands against the selected release.
enum class DeviceStatus { disconnected, readyForUpdate, upToDate, pending };

// "disconnected", "readyForUpdate", "upToDate", "pending"
QString deviceStatusName(DeviceStatus status);
// What the user is shown: "Required – Disconnected" (a required module) or "Disconnected",
// "Ready to update", "Up to date", "Pending".
QString deviceStatusLabel(DeviceStatus status, bool required);

// The status rule: no version (or 0.0.0) is disconnected; no release version is pending; the same
// text is up to date; any other difference, newer or older, is an update.
DeviceStatus deviceStatusFor(const std::optional<QString> &current, const std::optional<QString> &available);

} // namespace hv::updator
