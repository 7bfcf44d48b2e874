#pragma once

#include "flashing/flash_failure_cause.h"

#include <QString>

namespace hv::cli {

// Texts that more than one command prints; an error line puts "Error: " before its text.
inline const QString kScanningPorts = QStringLiteral("Scanning COM ports...");
inline const QString kPortEmpty = QStringLiteral("--port must name a port; it is empty.");
inline const QString kFirmwareUnreadable = QStringLiteral("could not read firmware file: %1"); // %1 why
// Two ports answer as one terminal of a product and the system does not tell which belongs with which.
inline const QString kAmbiguousProducts =
    QStringLiteral("Multiple ports with the same project Id connected. Ambiguoius product selection");
// Before the products such ports could make, each with the command line that chooses it.
inline const QString kAmbiguousChoiceLead =
    QStringLiteral("The system does not say which of these ports belong to one product. Choose one with its command:");
inline const QString kNoCompleteProduct = QStringLiteral("no complete product found.");
inline const QString kUpdateCancelled = QStringLiteral("Update cancelled; nothing was flashed.");
inline const QString kHelpOptionText = QStringLiteral("Show help for this command.");
// A port on which only the STM32 bootloader answered, in `scan`'s port list.
inline const QString kBootloaderFound = QStringLiteral("Basecam controller in its bootloader (no firmware)");
// The recovery of a controller found in its bootloader on `port`, the firmware file left for the user to name.
inline QString bootloaderRecoveryCommand(const QString &port)
{
    return flashing::controllerRecoveryCommand(QStringLiteral("CONTROLLER_FIRMWARE.bin"), port, std::nullopt);
}
inline const QString kFirmwareUnreadableLog = QStringLiteral("Failed to read firmware file %1: %2");

} // namespace hv::cli
