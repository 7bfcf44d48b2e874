/*
 * Rethrows the held exception to learn its type; a null pointer or another kind of exception gives
 * nullopt.
 */
#include "cli/port_open_cause.h"

namespace hv::cli {

std::optional<serial::PortOpenError> portOpenErrorOf(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const serial::PortOpenError &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace hv::cli
