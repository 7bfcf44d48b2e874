#pragma once

#include <QString>

#include <array>
#include <optional>

namespace hv::releases {

// A version of the tool: exactly three dot-separated decimal numbers ("1.4.0"); none otherwise.
std::optional<std::array<quint64, 3>> parseAppVersion(const QString &text);

} // namespace hv::releases
