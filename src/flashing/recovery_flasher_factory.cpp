/*
 * Binds the recovery mode and GCU port into a factory that needs just the port name; both are
 * captured by value, so it can outlive this call.
 */
#include "flashing/recovery_flasher_factory.h"

#include "flashing/basecam_mcu_flasher.h"

namespace hv::flashing {

std::optional<FlasherFactory> recoveryFlasherFactory(McuRecoveryMode mode, std::optional<QString> gcuPort)
{
    if (mode == McuRecoveryMode::disabled)
        return std::nullopt;
    return FlasherFactory([mode, gcuPort](const QString &port) -> std::unique_ptr<Flasher> {
        return std::make_unique<BasecamMcuFlasher>(port, mode, gcuPort);
    });
}

} // namespace hv::flashing
