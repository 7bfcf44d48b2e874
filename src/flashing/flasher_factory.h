#pragma once

#include "flashing/flasher.h"
#include "registry/target_registration.h"

#include <QString>

#include <memory>

namespace hv::flashing {

// A new flasher for the target on the port, built from the registration's flasher kind and
// settings: the SAPI module flasher, the Basecam MCU flasher (boot command, no recovery) or the
// Basecam CAN flasher. Throws UnsupportedFlasherError "Flashing {target name} is not supported yet"
// for a kind this build does not carry.
std::unique_ptr<Flasher> createFlasher(const registry::TargetRegistration &registration, const QString &portName);

} // namespace hv::flashing
