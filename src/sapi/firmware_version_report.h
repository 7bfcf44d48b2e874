#pragma once

#include "registry/project_ids.h"
#include "sapi/sapi_message.h"

#include <QList>

#include <optional>

namespace hv::sapi {

// One module's firmware version from a version report.
struct FirmwareVersionEntry {
    int rawId = 0;
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::optional<int> releaseCandidate;
    int msgVersion = 0;
    int enumOrAxisId = 0;

    // "{major}.{minor}.{patch}" plus ".{rc}" when a release candidate is present.
    QString versionText() const;
    // "Project {rawId}: {major}.{minor}.{patch}{rc} (Enum/Axis: {enumOrAxisId})"
    QString text() const;
    bool operator==(const FirmwareVersionEntry &) const = default;
};

// The firmware versions of every module behind a port: a count, then 9-byte entries.
class FirmwareVersionReport : public SapiMessage {
public:
    static constexpr int kEntrySize = 9;

    explicit FirmwareVersionReport(QList<FirmwareVersionEntry> entries) : m_entries(std::move(entries)) {}
    // Stops without error at the first entry that would run past the payload's end.
    static FirmwareVersionReport decode(const QByteArray &payload);

    const QList<FirmwareVersionEntry> &entries() const { return m_entries; }
    std::uint8_t commandId() const override;
    QByteArray payload() const override;
    QString text() const override;

private:
    QList<FirmwareVersionEntry> m_entries;
};

// The module an entry stands for: an enumerated wheel or sled for the shared wheel and sled
// firmware (by enumOrAxisId), INVALID_PROJECT for unknown numbers, else the number's project id.
registry::HalvorineProjectIds projectIdForReportEntry(const FirmwareVersionEntry &entry);

} // namespace hv::sapi
