#pragma once

#include "flashing/flash_progress.h"
#include "flashing/stm32_bootloader.h"
#include "serial/serial_helpers.h"
#include "services/logger.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>

namespace hv::flashing {

// What programStm32Image needs from its caller besides the image.
struct Stm32ProgramContext {
    std::function<bool()> cancelled;
    std::function<void(FlashProgress)> report;
    // The caller's logger, which tells the sequence's steps; protocol details go to Stm32Bootloader.
    const services::Logger *logger = nullptr;
    serial::PortOpener opener = serial::openDfuPort;
    Stm32Timeouts timeouts{};
};

// The whole programming sequence on a controller that sits in its system bootloader: open the
// port (115200 8E1), synchronise, identify, mass-erase, write from the flash base in 256-byte
// blocks, read everything back and compare, jump to the application. Progress: erasing 0.0,
// writing 0.0 to 0.5, verifying 0.5 to 1.0, activating 1.0. The port is closed on every path.
QCoro::Task<> programStm32Image(QString portName, QByteArray image, Stm32ProgramContext context);

} // namespace hv::flashing
