/*
 * Builds the limits for the two kinds of transfer: a document gets a fixed size and time, a
 * firmware file a size chosen by its extension and a time that grows with the bytes received.
 */
#include "releases/transfer_limits.h"

#include "firmware/firmware_image.h"

namespace hv::releases {

namespace {
std::chrono::milliseconds deadlineOr(std::chrono::milliseconds standard)
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariableIntValue("HALVORINE_TEST_TRANSFER_DEADLINE_MS", &ok);
    // An unset, unreadable, zero or negative value leaves the standard time.
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : standard;
}
} // namespace

qint64 largestFirmwareFileSize(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        return firmware::kLargestImageSize;
    return 3 * firmware::kLargestImageSize;
}

TransferLimits documentLimits()
{
    return TransferLimits{QStringLiteral("a release document"), kLargestDocumentSize, deadlineOr(kDocumentDeadline), 0};
}

TransferLimits firmwareLimits(const QString &fileName)
{
    // With the standard grace, 3200 KiB received allow 60 s + 100 s.
    return TransferLimits{QStringLiteral("the firmware file %1").arg(fileName), largestFirmwareFileSize(fileName),
                          deadlineOr(kFirmwareGrace), kFirmwareMinRate};
}

} // namespace hv::releases
