#pragma once

#include "flashing/flasher.h"
#include "registry/target_registration.h"

#include <QString>

#include <memory>

namespace hv::flashing {

// A new flasher for the target on the port, built from the registration's flasher kind and
// settings. Throws UnsupportedFlasherError "Flashing {target name} is not supported yet" for
// kinds this build does not carry (the Basecam controller and its CAN modules).
std::unique_ptr<Flasher> createFlasher(const registry::TargetRegistration &registration, const QString &portName);

} // namespace hv::flashing
