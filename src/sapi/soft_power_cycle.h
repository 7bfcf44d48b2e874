#pragma once

#include "registry/product_registration.h"
#include "serial/serial_helpers.h"
#include "services/prescribed_wait.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace hv::sapi {

// The waits of a soft power cycle (after powerOff, after powerOn, after the cache clear).
struct SoftPowerCycleWaits {
    std::chrono::milliseconds afterPowerOff{1000};
    std::chrono::milliseconds afterPowerOn{10000};
    std::chrono::milliseconds afterCacheClear{2500};
    // Told as each wait starts (switchedOff, switchingOn, modulesRestarting).
    services::WaitAnnouncer announce = {};
};

// The whole prescribed wait of the procedure a product registration names (13.5 s for a gimbal,
// 2.5 s for a controller), for an estimate of the time left.
std::chrono::milliseconds softPowerCycleLength(registry::SoftPowerCycle kind, const SoftPowerCycleWaits &waits = {});

// Gimbal: powerOff, wait, powerOn, wait, version cache clear, wait. Logger softPowerCycleGimbal.
// The port is closed on every path; a failure is rethrown after that.
QCoro::Task<> softPowerCycleGimbal(QString portName, SoftPowerCycleWaits waits = {},
                                   serial::PortOpener opener = serial::openHalvorinePort);

// Controller: version cache clear, wait. Logger softPowerCycleController.
QCoro::Task<> softPowerCycleController(QString portName, SoftPowerCycleWaits waits = {},
                                       serial::PortOpener opener = serial::openHalvorinePort);

// The procedure a product registration names, with its default waits; `announce` is told of each.
QCoro::Task<> runSoftPowerCycle(registry::SoftPowerCycle kind, QString portName, services::WaitAnnouncer announce = {});

} // namespace hv::sapi
