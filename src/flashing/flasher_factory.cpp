/*
 * Maps the registration's flasher kind to a newly made flasher on the given port, owned by the
 * caller; the registration's own settings go to the SAPI kind alone.
 */
#include "flashing/flasher_factory.h"

#include "flashing/basecam_can_flasher.h"
#include "flashing/basecam_mcu_flasher.h"
#include "flashing/flash_errors.h"
#include "flashing/sapi_module_flasher.h"

namespace hv::flashing {

std::unique_ptr<Flasher> createFlasher(const registry::TargetRegistration &registration, const QString &portName)
{
    switch (registration.flasher) {
    case registry::FlasherKind::sapi:
        return std::make_unique<SapiModuleFlasher>(portName, registration.sapi);
    case registry::FlasherKind::basecamMcu:
        return std::make_unique<BasecamMcuFlasher>(portName);
    case registry::FlasherKind::basecamCan:
        return std::make_unique<BasecamCanFlasher>(portName);
    }
    // Every case returns, so this is reached only by a kind without one.
    throw UnsupportedFlasherError(QStringLiteral("Flashing %1 is not supported yet").arg(registration.name));
}

} // namespace hv::flashing
