#pragma once

#include "services/error.h"

namespace hv::flashing {

// A failure of the STM32 system bootloader conversation; text "Stm32LoaderError: {message}".
HV_DECLARE_ERROR(Stm32LoaderError, hv::Error)

} // namespace hv::flashing
