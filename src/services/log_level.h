#pragma once

#include <QString>
#include <optional>

namespace hv::services {

// Severity of a log record; thresholds compare the numeric values.
enum class LogLevel : int {
    All = 0,
    Finest = 300,
    Finer = 400,
    Fine = 500,
    Info = 800,
    Warning = 900,
    Severe = 1000,
    Off = 2000,
};

constexpr int levelValue(LogLevel level) { return static_cast<int>(level); }

// "ALL", "FINEST", ... "OFF".
QString levelName(LogLevel level);

// Parses a level name without regard to case ("fine", "INFO"); none for anything else.
std::optional<LogLevel> levelFromName(const QString &name);

} // namespace hv::services
