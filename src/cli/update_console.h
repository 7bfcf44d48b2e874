#pragma once

#include "flashing/flash_progress.h"
#include "registry/project_ids.h"
#include "updator/device_row.h"
#include "updator/update_planning.h"
#include "updator/update_run_event.h"

#include <QString>

namespace hv::cli {

// What the update command tells the user: plain lines with one live progress line per module,
// or one JSON object per line (an "event" key names each) for scripts and CI.
class UpdateConsole {
public:
    explicit UpdateConsole(bool json);

    bool json() const { return m_json; }

    // The status words of the desktop's product page ("Ready to update", ...).
    static QString statusWord(const updator::DeviceRow &row);
    // "[2/5] Gimbal Control Unit  Writing 42%  attempt 2"
    static QString progressText(int index, int count, const updator::DeviceUpdateProgress &device);

    void info(const QString &line, const QString &event = QStringLiteral("info"));
    void warning(const QString &line);
    void error(const QString &line);
    void moduleTable(const QString &title, const updator::DeviceRows &rows);
    void plan(const updator::UpdatePlan &plan, bool dryRun);
    void runEvent(const updator::UpdateRunEvent &event);
    void flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress);
    void verifyFailure(const QString &line);
    // A module the run did not update: why (its last cause) and, when it was left without working
    // firmware, that it needs recovery and the command line that does it.
    void moduleFailure(const updator::DeviceUpdateProgress &device);
    // "{done} succeeded, {failed} failed, {aborted} aborted." and, when the restart left modules
    // unverified, ", {n} not read back" before the full stop.
    void summary(int done, int failed, int aborted, int notReadBack, int exitCode);
    // The acknowledgement of a Ctrl-C: what the tool does about it (standard error, or an
    // "interrupt" event in JSON).
    void interrupted(const QString &line);

private:
    void endLiveLine();
    void showDevice(int index);

    bool m_json;
    bool m_tty;
    QList<updator::DeviceUpdateProgress> m_devices;
    QList<updator::UpdatorDeviceStage> m_printedStages;
    qsizetype m_liveWidth = 0;
    bool m_liveOpen = false;
    int m_lastPercentStep = -1;
};

} // namespace hv::cli
