#pragma once

#include "flashing/flash_cost.h"
#include "flashing/flash_progress.h"
#include "services/prescribed_wait.h"
#include "updator/update_run_event.h"

#include <QList>

#include <chrono>
#include <optional>

namespace hv::updator {

// One module of a run, for the estimate: what its flash costs and how much of it is done.
struct ModuleWork {
    flashing::FlashCost cost;
    double done = 0.0; // 0.0 to 1.0
};

// The whole run's progress: a percentage of its expected time and the time still ahead.
struct RunEstimate {
    int percent = 0;
    std::chrono::seconds left{0};

    bool operator==(const RunEstimate &) const = default;
};

// The estimate from the modules' costs and shares done, the prescribed waits already passed and
// those still ahead. Time is what weighs: a module counts with its bytes at its line's rate plus
// its own waits. Percent is rounded down (100 only when nothing is left), time left up to the second.
RunEstimate estimateRun(const QList<ModuleWork> &modules, std::chrono::milliseconds waitsDone,
                        std::chrono::milliseconds waitsAhead);

// How much of a module's flash cost a progress item stands for: the line's share of the stage
// (a read-back flash writes in its first half and reads back in its second), the flash's waits
// once past its start.
double flashShareDone(const flashing::FlashCost &cost, const flashing::FlashProgress &progress);

// Follows an update run's events and tells the estimate at any moment: the reporters of the
// command line feed it and draw what it says. Times are given by the caller (steady clock).
class RunTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // The run's prescribed waits besides its modules: the pause before each module after the
    // first, and the restart after the run.
    void setWaits(std::chrono::milliseconds modulePause, std::chrono::milliseconds restart);
    void devices(const QList<DeviceUpdateProgress> &devices);
    void flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress);
    void waitStarted(const services::PrescribedWait &wait, Clock::time_point now);
    // Whether the run's modules have a known cost: without one there is nothing to estimate.
    bool known() const;
    // The wait running now and its prescribed time left (none once it ran out or the run went on).
    std::optional<services::PrescribedWait> runningWait(Clock::time_point now) const;
    RunEstimate estimate(Clock::time_point now) const;

private:
    std::chrono::milliseconds waitElapsed(Clock::time_point now) const;

    QList<DeviceUpdateProgress> m_devices;
    std::chrono::milliseconds m_modulePause{0};
    std::chrono::milliseconds m_restart{0};
    std::chrono::milliseconds m_waitsDone{0}; // waits besides the modules' own, ended
    std::optional<services::PrescribedWait> m_wait;
    Clock::time_point m_waitStart;
    bool m_restarting = false;
    std::chrono::milliseconds m_restartDone{0};
};

} // namespace hv::updator
