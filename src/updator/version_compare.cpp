/*
 * Compares dotted version texts as numbers, so 1.10 ranks above 1.9. Both texts are parsed in full
 * first, so a bad part throws even where an earlier part would have settled the order.
 */
#include "updator/version_compare.h"

#include <QList>
#include <QStringList>

namespace hv::updator {

namespace {
QList<long long> versionParts(const QString &text)
{
    QList<long long> parts;
    for (const QString &part : text.split(QLatin1Char('.'))) {
        // An empty part fails here, as in "1..2" or an empty text. The digit test is needed
        // because toLongLong also accepts a sign and surrounding spaces; its ok flag catches
        // numbers too large for long long.
        bool digitsOnly = !part.isEmpty();
        for (QChar c : part)
            digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const long long value = part.toLongLong(&ok, 10);
        if (!digitsOnly || !ok)
            throw FirmwareVersionFormatError(
                QStringLiteral("Invalid firmware version segment: \"%1\" in \"%2\"").arg(part, text));
        parts.append(value);
    }
    return parts;
}
} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QList<long long> left = versionParts(a);
    const QList<long long> right = versionParts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const long long l = i < left.size() ? left[i] : 0;
        const long long r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

} // namespace hv::updator
