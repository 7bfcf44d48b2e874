/*
 * Reads a date in two steps: the pattern admits only its digits and slashes, then QDate rejects
 * impossible days, so "2/30/2024" passes the first and fails the second.
 */
#include "releases/release_date.h"

#include <QRegularExpression>

namespace hv::releases {

std::optional<QDate> parseReleaseDate(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,2})/([0-9]{1,2})/([0-9]{1,4})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(3).toInt(), match.captured(1).toInt(), match.captured(2).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace hv::releases
