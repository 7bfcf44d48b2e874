/*
 * Holds the first stop reason, signals it once and rethrows it on each check.
 */
#include "flashing/flash_stop.h"

namespace hv::flashing {

void FlashStop::raise(std::exception_ptr reason)
{
    if (m_reason || !reason)
        return;
    m_reason = std::move(reason);
    // Emitted after storing, so a slot that calls check() already gets the reason.
    emit raised();
}

void FlashStop::check() const
{
    if (m_reason)
        std::rethrow_exception(m_reason);
}

} // namespace hv::flashing
