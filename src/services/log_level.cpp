/*
 * Converts between log levels and their upper-case names. levelName() picks from a switch while
 * levelFromName() searches the kNames table, so a new level has to be added to both for its name
 * to be read back.
 */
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
    // Literals: every log line asks for its level's name.
    switch (level) {
    case LogLevel::All: return QStringLiteral("ALL");
    case LogLevel::Finest: return QStringLiteral("FINEST");
    case LogLevel::Finer: return QStringLiteral("FINER");
    case LogLevel::Fine: return QStringLiteral("FINE");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Severe: return QStringLiteral("SEVERE");
    case LogLevel::Off: return QStringLiteral("OFF");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer: 850 gives
    // "850", which levelFromName() does not accept.
    return QString::number(levelValue(level));
}

std::optional<LogLevel> levelFromName(const QString &name)
{
    // Only case is evened out; a name with spaces around it matches nothing.
    const QString upper = name.toUpper();
    for (const auto &[l, n] : kNames) {
        if (upper == QLatin1String(n))
            return l;
    }
    return std::nullopt;
}

} // namespace hv::services
