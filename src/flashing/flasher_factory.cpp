#include "flashing/flasher_factory.h"

#include "flashing/flash_errors.h"
#include "flashing/sapi_module_flasher.h"

namespace hv::flashing {

std::unique_ptr<Flasher> createFlasher(const registry::TargetRegistration &registration, const QString &portName)
{
    switch (registration.flasher) {
    case registry::FlasherKind::sapi:
        return std::make_unique<SapiModuleFlasher>(portName, registration.sapi);
    case registry::FlasherKind::basecamMcu:
    case registry::FlasherKind::basecamCan:
        break;
    }
    throw UnsupportedFlasherError(QStringLiteral("Flashing %1 is not supported yet").arg(registration.name));
}

} // namespace hv::flashing
