#pragma once

#include <chrono>
#include <functional>

namespace hv::services {

// Which prescribed wait is running: displays name each one and count it down.
enum class WaitKind {
    betweenModules,       // the pause before the next module of a run
    betweenAttempts,      // the pause before a module's next flash attempt
    switchedOff,          // a gimbal's restart: switched off
    switchingOn,          // a gimbal's restart: switched on, its modules starting
    modulesRestarting,    // the modules report their versions afresh after the version cache was cleared
    controllerRestarting, // a Basecam controller restarting into its bootloader
};

// A prescribed wait that has just started, with its prescribed length (what the user is told,
// whatever a test's shortened pause really waits).
struct PrescribedWait {
    WaitKind kind = WaitKind::betweenModules;
    std::chrono::milliseconds length{0};
};

// Told of each prescribed wait as it starts; may be empty.
using WaitAnnouncer = std::function<void(PrescribedWait)>;

} // namespace hv::services
