#pragma once

#include "cli/progress_display.h"
#include "cli/update_reporter.h"
#include "updator/run_estimate.h"

#include <QList>
#include <QTimer>

namespace hv::cli {

// The update run in plain lines. On a terminal the module being flashed has a live line drawn
// through the console's one progress line (services::ConsoleOutput), so log lines and warnings
// printed meanwhile go above it, with the whole run's percentage and time left; a prescribed wait
// shows its countdown there, a download its bytes and speed. Elsewhere a line per stage and per
// 10 %, one per wait and per tenth of a download, never a carriage return. Errors and failures go
// to standard error.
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
    void runWaits(std::chrono::milliseconds modulePause, std::chrono::milliseconds restart) override;
    void waitStarted(const services::PrescribedWait &wait) override;
    void downloadProgress(const QString &fileName, const releases::TransferProgress &progress) override;
    void verifyFailure(const QString &line) override;
    void moduleFailure(const updator::DeviceUpdateProgress &device) override;
    void summary(int done, int failed, int aborted, int notReadBack, int exitCode, int disconnected = 0) override;
    void interrupted(const QString &line) override;

private:
    // Draws module `index`: in place while it is being flashed, as a line of its own once it ended.
    void showDevice(int index);
    // Leaves the live line, if this run draws one, with its last state on a line of its own (a
    // countdown or a download's line is taken away instead: it is over).
    void endLiveLine();
    // The running wait's countdown, on the live line (each second) or once on a line of its own.
    void showWait();
    // "  (overall 42%, about 1 min 05 s left)", or nothing while the run's cost is unknown.
    QString overallSuffix() const;

    bool m_liveLine;
    bool m_liveOpen = false;
    bool m_liveTransient = false; // the live line shows a countdown or a download
    QList<updator::DeviceUpdateProgress> m_devices;
    QList<updator::UpdatorDeviceStage> m_printedStages;
    PipedProgressRule m_piped;
    updator::RunTimeline m_timeline;
    QTimer m_countdown;
    QString m_downloadFile;
    PipedProgressRule m_downloadRule;
};

} // namespace hv::cli
