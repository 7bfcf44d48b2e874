/*
 * Estimates how much of an update run is done and how long it still takes. RunTimeline collects
 * device lists, flash progress and announced waits as they arrive; estimate() turns them into
 * weighted module work plus waits done and ahead, and estimateRun reduces those to a percent and
 * seconds left. Waits are booked when a later event replaces or ends them, so events must be
 * passed on in the order they happen.
 */
#include "updator/run_estimate.h"

#include <algorithm>
#include <cmath>

namespace hv::updator {

using std::chrono::milliseconds;
using services::WaitKind;

namespace {

bool isRestartWait(WaitKind kind)
{
    return kind == WaitKind::switchedOff || kind == WaitKind::switchingOn || kind == WaitKind::modulesRestarting;
}

// Between waits are booked in m_waitsDone and restart waits in m_restartDone; a wait of neither
// kind adds nothing to the estimate.
bool isBetweenWait(WaitKind kind) { return kind == WaitKind::betweenModules || kind == WaitKind::betweenAttempts; }

// Failed, aborted and disconnected modules count as finished too, since no more time will go into
// them.
bool finished(UpdatorDeviceStage stage)
{
    return stage == UpdatorDeviceStage::done || stage == UpdatorDeviceStage::error || stage == UpdatorDeviceStage::aborted
        || stage == UpdatorDeviceStage::disconnected;
}

} // namespace

// Weighs everything by time. With 2 s of waits done, 3 s ahead and one 10 s module half done, 7 of
// 15 s are done: 46 percent, 8 s left.
RunEstimate estimateRun(const QList<ModuleWork> &modules, milliseconds waitsDone, milliseconds waitsAhead)
{
    double total = double(waitsDone.count() + waitsAhead.count());
    double done = double(waitsDone.count());
    for (const ModuleWork &module : modules) {
        const double length = double(module.cost.duration().count());
        total += length;
        done += length * std::clamp(module.done, 0.0, 1.0);
    }
    if (total <= 0.0)
        return RunEstimate{100, std::chrono::seconds(0)};
    const double leftMs = std::max(0.0, total - done);
    RunEstimate estimate;
    estimate.left = std::chrono::seconds(qint64(std::ceil(leftMs / 1000.0)));
    estimate.percent = int(std::floor(done * 100.0 / total));
    // Seconds are rounded up, so even 1 ms left holds the percent at 99; 100 appears only together
    // with zero seconds left.
    if (estimate.left.count() > 0)
        estimate.percent = std::min(estimate.percent, 99);
    else
        estimate.percent = 100;
    return estimate;
}

double flashShareDone(const flashing::FlashCost &cost, const flashing::FlashProgress &progress)
{
    const double total = double(cost.duration().count());
    if (total <= 0.0)
        return progress.stage == flashing::FlashStage::activating ? 1.0 : 0.0;
    const double waits = double(cost.waits.count()) / total;
    const double line = 1.0 - waits;
    const double fraction = std::clamp(progress.fraction, 0.0, 1.0);
    switch (progress.stage) {
    case flashing::FlashStage::starting: return 0.0;
    case flashing::FlashStage::erasing: return waits;
    case flashing::FlashStage::writing: return waits + line * (cost.readBack ? fraction / 2.0 : fraction);
    case flashing::FlashStage::verifying: return waits + line * (cost.readBack ? 0.5 + fraction / 2.0 : 1.0);
    case flashing::FlashStage::activating: return 1.0;
    }
    return 0.0;
}

void RunTimeline::setWaits(milliseconds modulePause, milliseconds restart)
{
    m_modulePause = modulePause;
    m_restart = restart;
}

void RunTimeline::devices(const QList<DeviceUpdateProgress> &devices)
{
    // The run went on: a pause between modules or attempts has ended (one announced with a
    // progress event starts after it).
    if (m_wait && isBetweenWait(m_wait->kind)) {
        // Booked at full length even if the pause was cut short, so the time planned for it does
        // not stay open.
        m_waitsDone += m_wait->length;
        m_wait.reset();
    }
    m_devices = devices;
}

void RunTimeline::flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress)
{
    // Only the row in progress takes the update, so a queued or finished row with the same id
    // keeps its own state.
    for (DeviceUpdateProgress &device : m_devices)
        if (device.deviceId == deviceId && device.stage == UpdatorDeviceStage::inProgress)
            device.progress = progress;
}

void RunTimeline::waitStarted(const services::PrescribedWait &wait, Clock::time_point now)
{
    // A wait still held here is over once the next one starts; book it before it is overwritten,
    // or its time would vanish from the done side.
    if (m_wait) {
        if (isBetweenWait(m_wait->kind))
            m_waitsDone += m_wait->length;
        else if (isRestartWait(m_wait->kind))
            m_restartDone += m_wait->length;
    }
    if (isRestartWait(wait.kind))
        m_restarting = true;
    m_wait = wait;
    m_waitStart = now;
}

bool RunTimeline::known() const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(),
                       [](const DeviceUpdateProgress &device) { return device.cost.duration().count() > 0; });
}

milliseconds RunTimeline::waitElapsed(Clock::time_point now) const
{
    if (!m_wait)
        return milliseconds(0);
    // An overrunning wait stops counting at its length, which must not be negative for the clamp
    // to be valid.
    return std::clamp(std::chrono::duration_cast<milliseconds>(now - m_waitStart), milliseconds(0), m_wait->length);
}

std::optional<services::PrescribedWait> RunTimeline::runningWait(Clock::time_point now) const
{
    if (!m_wait)
        return std::nullopt;
    const milliseconds left = m_wait->length - waitElapsed(now);
    if (left <= milliseconds(0))
        return std::nullopt;
    // The length returned is what remains, not the full wait: 2 s into a 5 s wait it is 3 s.
    return services::PrescribedWait{m_wait->kind, left};
}

RunEstimate RunTimeline::estimate(Clock::time_point now) const
{
    QList<ModuleWork> modules;
    int queued = 0;
    bool anyStarted = false;
    for (const DeviceUpdateProgress &device : m_devices) {
        ModuleWork work;
        work.cost = device.cost;
        if (finished(device.stage)) {
            work.done = 1.0;
            anyStarted = true;
        } else if (device.stage == UpdatorDeviceStage::inProgress || device.stage == UpdatorDeviceStage::waitingForUser) {
            anyStarted = true;
            if (device.progress)
                work.done = flashShareDone(device.cost, *device.progress);
        } else {
            ++queued;
        }
        modules.append(work);
    }
    milliseconds done = m_waitsDone + m_restartDone;
    milliseconds ahead{0};
    // Each queued module has a pause before it, except the first of the run. Three modules with
    // none started give 2 pauses; with the first one in progress, the two queued still give 2.
    int pausesAhead = std::max(0, queued - (anyStarted ? 0 : 1));
    if (m_wait && isBetweenWait(m_wait->kind)) {
        done += waitElapsed(now);
        ahead += m_wait->length - waitElapsed(now);
        // The running pause is already in the sums above and belongs to one of the queued modules,
        // so it must not be counted twice.
        if (m_wait->kind == WaitKind::betweenModules)
            pausesAhead = std::max(0, pausesAhead - 1);
    }
    ahead += m_modulePause * pausesAhead;
    if (!m_restarting) {
        ahead += m_restart;
    } else {
        const milliseconds running = m_wait && isRestartWait(m_wait->kind) ? waitElapsed(now) : milliseconds(0);
        done += running;
        // What remains of the restart budget, never below zero: of 10 s with 4 s booked and 2 s
        // running, 4 s are ahead.
        ahead += std::max(milliseconds(0), m_restart - m_restartDone - running);
    }
    return estimateRun(modules, done, ahead);
}

} // namespace hv::updator
