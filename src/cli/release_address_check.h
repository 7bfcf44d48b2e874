#pragma once

#include <QString>

#include <optional>

namespace hv::cli {

// Why the release storage address (the build's, or HALVORINE_RELEASE_URL) cannot be used, in one
// line without "Error: ", or none when it can. Commands that fetch releases ask before they scan
// or fetch anything, so an unusable address ends them at once with a usage error.
std::optional<QString> unusableReleaseAddress();

} // namespace hv::cli
