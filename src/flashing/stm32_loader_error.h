#pragma once

#include "services/error.h"

namespace hv::flashing {

// A failure of the STM32 system bootloader conversation; text "Stm32LoaderError: {message}".
HV_DECLARE_ERROR(Stm32LoaderError, hv::Error)

// The bootloader's port failed on its own (the device went away); the same text as any other
// loader failure, told apart by its type.
class Stm32PortLostError : public Stm32LoaderError {
public:
    explicit Stm32PortLostError(const QString &message) : Stm32LoaderError("Stm32LoaderError", message) {}
};

} // namespace hv::flashing
