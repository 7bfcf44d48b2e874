#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace hv::releases {

// The bounds of one transfer from the release storage. A transfer ends with ReleaseLimitError
// the moment it passes `maxBytes` (or a Content-Length announces more), or when it has taken
// longer than `deadline` plus the time its bytes so far would take at `minRate` bytes per second
// (0: a fixed deadline). The 30 s no-progress rule of HttpGetter holds beside these.
struct TransferLimits {
    QString what; // "a document", "the firmware file gcu.hex": named in the error
    qint64 maxBytes = 0;
    std::chrono::milliseconds deadline{0};
    qint64 minRate = 0;
};

// Release lists, package manifests and the desktop manifest: 4 MiB, one minute in all.
inline constexpr qint64 kLargestDocumentSize = 4LL * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDocumentDeadline{60000};
// Firmware: one minute, and on average at least 32 KiB/s for every byte beyond it.
inline constexpr std::chrono::milliseconds kFirmwareGrace{60000};
inline constexpr qint64 kFirmwareMinRate = 32 * 1024;

// The largest firmware file that can hold a module image: a ".bin" is the image itself; a ".hex"
// is Intel HEX text, 45 characters (with CR LF) per 16-byte record plus the address records,
// so three times the image with room to spare. Decided by the name's extension, ignoring case.
qint64 largestFirmwareFileSize(const QString &fileName);

// HALVORINE_TEST_TRANSFER_DEADLINE_MS (tests only) replaces the document deadline and the firmware
// grace, so a slow drip can be shown to end without waiting minutes.
TransferLimits documentLimits();
TransferLimits firmwareLimits(const QString &fileName);

} // namespace hv::releases
