#include "cli/port_open_cause.h"

#include "cli/console.h"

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

void printPortOpenCause(const std::exception_ptr &error)
{
    const auto failed = portOpenErrorOf(error);
    if (!failed)
        return;
    printErr(failed->causeLine());
    if (!failed->failure().hint.isEmpty())
        printErr(failed->failure().hint);
}

} // namespace hv::cli
