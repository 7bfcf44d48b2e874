#pragma once

// Windows only, and free of Qt so it can be built and tested on its own with a cross compiler.

#include <optional>
#include <string>

namespace hv::services {

// The user's Downloads known folder (FOLDERID_Downloads) as the shell reports it, or none when
// the shell has none.
std::optional<std::wstring> knownDownloadsFolder();

} // namespace hv::services
