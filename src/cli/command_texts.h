#pragma once

#include <QString>

namespace hv::cli {

// Texts that more than one command prints; an error line puts "Error: " before its text.
inline const QString kScanningPorts = QStringLiteral("Scanning COM ports...");
inline const QString kPortEmpty = QStringLiteral("--port must name a port; it is empty.");
inline const QString kFirmwareUnreadable = QStringLiteral("could not read firmware file: %1"); // %1 why
inline const QString kNoCompleteProduct = QStringLiteral("no complete product found.");
inline const QString kUpdateCancelled = QStringLiteral("Update cancelled; nothing was flashed.");
inline const QString kHelpOptionText = QStringLiteral("Show help for this command.");
inline const QString kFirmwareUnreadableLog = QStringLiteral("Failed to read firmware file %1: %2");

} // namespace hv::cli
