#pragma once

#include "releases/http_getter.h"
#include "services/prescribed_wait.h"
#include "updator/run_estimate.h"

#include <QString>

#include <chrono>
#include <optional>

namespace hv::cli {

// The words the command line's progress displays use for what the lower layers report as data.

// Now as every JSON event's "timestamp" gives it: ISO 8601 in UTC with milliseconds
// ("2026-03-14T09:26:53.589Z").
QString eventTimestamp();
// "3 s", "1 min 05 s", "1 h 02 min", whole seconds rounded up.
QString durationText(std::chrono::milliseconds duration);
// The wait with its prescribed time left: "pause before the next module, 3 s left",
// "switched off, 1 s left", "module restarting, 2 s left".
QString waitText(const services::PrescribedWait &left);
// "betweenModules", "switchedOff", ...: the wait's name in JSON.
QString waitKindName(services::WaitKind kind);
// "overall 42%, about 1 min 05 s left"
QString overallText(const updator::RunEstimate &estimate);
// "850 B", "12 kB", "1.2 MB" (decimal units).
QString byteCountText(qint64 bytes);
// "Downloading gcu.bin 1.2 MB of 3.4 MB, 850 kB/s" (without "of ..." when the size was not
// announced, without the speed in the first tenth of a second).
QString downloadText(const QString &fileName, const releases::TransferProgress &progress);

// Which items of a progress sequence a display that cannot redraw its line prints (standard
// output is not a terminal): the first item of each stage, then the first at or past each further
// 10 % of that stage. A stage without a percentage gets one line.
class PipedProgressRule {
public:
    // Whether this item gets a line of its own. `stage` is any number that names the stage.
    bool take(int stage, std::optional<int> percent);
    // Starts afresh (a new module, a new attempt).
    void reset();

private:
    int m_stage = -1;
    int m_step = -1;
};

} // namespace hv::cli
