/*
 * Converts a module's firmware version report between its byte form and a list of entries, and
 * maps an entry to the module it stands for. decode and payload share one layout, a count byte
 * followed by fixed-size entries, so a change to a field's position must be made in both.
 * projectIdForReportEntry works on a decoded entry and needs both of its id fields.
 */
#include "sapi/firmware_version_report.h"

#include "registry/packed_version.h"
#include "sapi/sapi_messages.h"

#include <QStringList>

namespace hv::sapi {

using registry::HalvorineProjectIds;

QString FirmwareVersionEntry::versionText() const
{
    QString text = registry::PackedVersion{major, minor, patch}.text();
    if (releaseCandidate)
        text += QStringLiteral(".%1").arg(*releaseCandidate);
    return text;
}

QString FirmwareVersionEntry::text() const
{
    return QStringLiteral("Project %1: %2.%3.%4%5 (Enum/Axis: %6)")
        .arg(rawId)
        .arg(major)
        .arg(minor)
        .arg(patch)
        .arg(releaseCandidate ? QStringLiteral("rc%1").arg(*releaseCandidate) : QString())
        .arg(enumOrAxisId);
}

FirmwareVersionReport FirmwareVersionReport::decode(const QByteArray &payload)
{
    QList<FirmwareVersionEntry> entries;
    if (payload.isEmpty())
        return FirmwareVersionReport(entries);
    // Read as unsigned, so a count byte of 0xC8 means 200 and high bytes do not sign-extend when
    // they are shifted into words.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(payload.constData());
    const int count = bytes[0];
    for (int i = 0; i < count; ++i) {
        // Entry i starts after the count byte and i full entries: entry 1 starts at offset 10 and
        // needs a payload of at least 19 bytes.
        const qsizetype offset = 1 + qsizetype(kEntrySize) * i;
        if (offset + kEntrySize > payload.size())
            break;
        const std::uint8_t *e = bytes + offset;
        FirmwareVersionEntry entry;
        entry.rawId = e[0];
        // The packed version is a 16-bit word with its low byte first.
        const registry::PackedVersion version = registry::PackedVersion::unpack(quint16(e[1] | (e[2] << 8)));
        entry.major = version.major;
        entry.minor = version.minor;
        entry.patch = version.patch;
        // Only the low four bits hold the message version. Version 0 leaves the release candidate
        // empty whatever bytes 3 and 4 contain; otherwise they form a low-byte-first number, so 05
        // 01 reads as 261.
        entry.msgVersion = e[7] & 0x0f;
        if (entry.msgVersion != 0)
            entry.releaseCandidate = e[3] | (e[4] << 8);
        entry.enumOrAxisId = e[8];
        entries.append(entry);
    }
    return FirmwareVersionReport(entries);
}

std::uint8_t FirmwareVersionReport::commandId() const
{
    return SapiCommand::firmwareVersionReport;
}

QByteArray FirmwareVersionReport::payload() const
{
    QByteArray bytes;
    bytes.append(static_cast<char>(m_entries.size()));
    for (const FirmwareVersionEntry &entry : m_entries) {
        const quint16 word = registry::PackedVersion{entry.major, entry.minor, entry.patch}.pack();
        const int rc = entry.releaseCandidate.value_or(0);
        // Bytes 5 and 6 and the high half of byte 7 are not kept by decode, so they are written as
        // zero. A missing release candidate is also written as 0.
        const char raw[kEntrySize] = {char(entry.rawId), char(word & 0xff), char(word >> 8), char(rc & 0xff),
                                      char(rc >> 8), 0, 0, char(entry.msgVersion & 0x0f), char(entry.enumOrAxisId)};
        bytes.append(raw, kEntrySize);
    }
    return bytes;
}

QString FirmwareVersionReport::text() const
{
    QStringList parts;
    for (const FirmwareVersionEntry &entry : m_entries)
        parts.append(entry.text());
    return QStringLiteral("FirmwareVersionReport(%1)").arg(parts.join(QStringLiteral(", ")));
}

HalvorineProjectIds projectIdForReportEntry(const FirmwareVersionEntry &entry)
{
    const HalvorineProjectIds id = registry::projectIdFromNumber(entry.rawId);
    const HalvorineProjectIds instance = registry::projectIdFromNumber(entry.enumOrAxisId);
    // Wheels share one firmware id, so the second id tells them apart. When that is not an
    // enumerated wheel, the shared id is returned, and sleds below follow the same rule.
    if (id == HalvorineProjectIds::WHEELS_ID)
        return registry::isEnumeratedWheel(instance) ? instance : id;
    if (id == HalvorineProjectIds::TB50_BATTERY_SLED_ID)
        return registry::isEnumeratedSled(instance) ? instance : id;
    return id;
}

} // namespace hv::sapi
