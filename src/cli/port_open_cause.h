#pragma once

#include "serial/port_open_error.h"

#include <QString>

#include <exception>
#include <optional>

namespace hv::cli {

// The open failure behind an error, if the error is a port that could not be opened.
std::optional<serial::PortOpenError> portOpenErrorOf(const std::exception_ptr &error);

} // namespace hv::cli
