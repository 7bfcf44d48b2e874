/*
 * Judges each part by its digits alone, so signs, spaces and suffixes such as "1.4.0-rc1" give
 * none.
 */
#include "releases/app_version.h"

#include <QStringList>

namespace hv::releases {

std::optional<std::array<quint64, 3>> parseAppVersion(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    std::array<quint64, 3> numbers{};
    for (int i = 0; i < 3; ++i) {
        const QString &part = parts[i];
        // Nine digits at most keep toULongLong from overflowing; split keeps empty parts, so
        // "1..0" ends here.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        numbers[std::size_t(i)] = part.toULongLong();
    }
    return numbers;
}

} // namespace hv::releases
