#include "services/log_level.h"

#include <array>
#include <utility>

namespace hv::services {

namespace {
constexpr std::array<std::pair<LogLevel, const char *>, 8> kNames{{
    {LogLevel::All, "ALL"},
    {LogLevel::Finest, "FINEST"},
    {LogLevel::Finer, "FINER"},
    {LogLevel::Fine, "FINE"},
    {LogLevel::Info, "INFO"},
    {LogLevel::Warning, "WARNING"},
    {LogLevel::Severe, "SEVERE"},
    {LogLevel::Off, "OFF"},
}};
} // namespace

QString levelName(LogLevel level)
{
    for (const auto &[l, name] : kNames) {
        if (l == level)
            return QString::fromLatin1(name);
    }
    return QString::number(levelValue(level));
}

std::optional<LogLevel> levelFromName(const QString &name)
{
    const QString upper = name.toUpper();
    for (const auto &[l, n] : kNames) {
        if (upper == QLatin1String(n))
            return l;
    }
    return std::nullopt;
}

} // namespace hv::services
