#pragma once

#include "flashing/flash_cost.h"
#include "flashing/flash_progress.h"
#include "registry/project_ids.h"

#include <QList>
#include <QString>

#include <chrono>

#include <functional>
#include <optional>
#include <variant>

namespace hv::updator {

enum class UpdatorDownloadStage { starting, downloading, complete };

// Shown as "Queued", "Action Required", "Updating", "Done", "Failed", "Aborted", "Not updated
// (disconnected)". `disconnected`: the product went away (or another device took its port) before
// the module was updated; the run ended there.
enum class UpdatorDeviceStage { queued, waitingForUser, inProgress, done, error, aborted, disconnected };

// "Queued", "Action Required", "Updating", "Done", "Failed", "Aborted", "Not updated (disconnected)"
QString deviceStageLabel(UpdatorDeviceStage stage);

// The state of one planned module during a run, as a progress display shows it.
struct DeviceUpdateProgress {
    registry::HalvorineProjectIds deviceId = registry::HalvorineProjectIds::INVALID_PROJECT;
    QString name;
    // The last item of the running attempt's progress; none before the first attempt starts.
    std::optional<flashing::FlashProgress> progress;
    UpdatorDeviceStage stage = UpdatorDeviceStage::queued;
    int attempt = 1;
    // Why the last failed attempt failed, in plain words; empty while none has failed.
    QString failureCause = {};
    // Set when a failed attempt left the module without working firmware (a Basecam controller
    // failed after its erase): the command line that recovers it. No further attempt is made.
    std::optional<QString> recoveryCommand = std::nullopt;
    // What flashing the module costs in time (bytes over the line at its rate, the flash's own
    // waits): from the downloaded file's size, then from the image once it was read.
    flashing::FlashCost cost = {};
};

struct DownloadStageEvent {
    UpdatorDownloadStage stage = UpdatorDownloadStage::starting;
    int plannedCount = 0;
};

struct DeviceProgressEvent {
    QList<DeviceUpdateProgress> devices;
    // Set once the product was disconnected or another device answered on its port, which ended
    // the run: "The product was disconnected from {port}" or "Another device now answers on
    // {port}; stopping so that it is not flashed".
    std::optional<QString> disconnection = std::nullopt;
    // Set when the run has started its prescribed pause before the next queued module: how long
    // it lasts from this event on.
    std::chrono::milliseconds pauseBeforeNext{0};
};

// The user must act before the run goes on; calling `proceed` lets it continue.
struct UserPromptEvent {
    QString message;
    std::function<void()> proceed;
};

using UpdateRunEvent = std::variant<DownloadStageEvent, DeviceProgressEvent, UserPromptEvent>;

} // namespace hv::updator
