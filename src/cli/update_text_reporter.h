#pragma once

#include "cli/update_reporter.h"

#include <QList>

namespace hv::cli {

// The update run in plain lines. On a terminal the module being flashed has a live line drawn
// through the console's one progress line (services::ConsoleOutput), so log lines and warnings
// printed meanwhile go above it; elsewhere a line per stage and per quarter. Errors and failures
// go to standard error.
class TextUpdateReporter : public UpdateReporter {
public:
    // `liveLine`: redraw the module being flashed in place (standard output is a terminal).
    explicit TextUpdateReporter(bool liveLine = stdoutIsTerminal());

    static bool stdoutIsTerminal();

    // "[2/5] Gimbal Control Unit  Writing 42%  attempt 2"
    static QString progressText(int index, int count, const updator::DeviceUpdateProgress &device);

    void info(const QString &line, const QString &event = QStringLiteral("info")) override;
    void warning(const QString &line) override;
    void error(const QString &line) override;
    void moduleTable(const QString &title, const updator::DeviceRows &rows) override;
    void plan(const updator::UpdatePlan &plan, bool dryRun) override;
    void question(const QString &text) override;
    void runEvent(const updator::UpdateRunEvent &event) override;
    void flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress) override;
    void verifyFailure(const QString &line) override;
    void moduleFailure(const updator::DeviceUpdateProgress &device) override;
    void summary(int done, int failed, int aborted, int notReadBack, int exitCode, int disconnected = 0) override;
    void interrupted(const QString &line) override;

private:
    // Draws module `index`: in place while it is being flashed, as a line of its own once it ended.
    void showDevice(int index);
    // Leaves the live line, if this run draws one, with its last state on a line of its own.
    void endLiveLine();

    bool m_liveLine;
    bool m_liveOpen = false;
    QList<updator::DeviceUpdateProgress> m_devices;
    QList<updator::UpdatorDeviceStage> m_printedStages;
    int m_lastStep = -1;
};

} // namespace hv::cli
