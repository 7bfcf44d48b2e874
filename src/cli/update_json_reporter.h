#pragma once

#include "cli/progress_display.h"
#include "cli/update_reporter.h"
#include "updator/run_estimate.h"

#include <QList>

namespace hv::cli {

// The update run as one JSON object per line on standard output, an "event" key naming each and a
// "timestamp" (ISO 8601, UTC, milliseconds) telling when it was written. Flash objects carry the
// whole run's estimate ("overallPercent", "secondsLeft") once the modules' sizes are known.
// Errors are also printed as "Error: ..." lines on standard error.
class JsonUpdateReporter : public UpdateReporter {
public:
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
    // The devices of the last progress event: flashProgress finds a device's attempt here.
    QList<updator::DeviceUpdateProgress> m_devices;
    // One object per stage and whole percent step keeps the stream readable for a script.
    int m_lastStep = -1;
    updator::RunTimeline m_timeline;
    QString m_downloadFile;
    PipedProgressRule m_downloadRule;
};

} // namespace hv::cli
