#pragma once

// Windows only, free of Qt: appends one line to the report file.

#include <string>

namespace hv::cli {

// Opens `path` for appending only (created when missing, never through a reparse point), writes
// `line` in one call and closes it. Returns an empty text on success, else the reason.
std::wstring appendReportLine(const std::wstring &path, const std::string &line);

} // namespace hv::cli
