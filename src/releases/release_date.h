#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace hv::releases {

// A release date in the pattern "MM/dd/yyyy" (month/day/year), read strictly: numbers only,
// nothing after the year, month 1 to 12, a day that exists in that month. None otherwise.
std::optional<QDate> parseReleaseDate(const QString &text);

} // namespace hv::releases
