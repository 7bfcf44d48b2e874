#pragma once

#include "cli/run_report.h"
#include "cli/update_reporter.h"
#include "sapi/product_grouping.h"
#include "updator/run_estimate.h"

#include <QTimer>

#include <QString>
#include <QStringList>

#include <memory>

namespace hv::cli {

class BenchBoard;

// One product on the bench: its key, name and ports.
struct BenchProduct {
    sapi::ProductCandidate candidate;
    QString key;         // "vlt"
    QString displayName; // "VORAN LT Gimbal"
    QString primaryPort;
    QStringList ports;

    static BenchProduct of(const sapi::ProductCandidate &candidate);
    // "vlt /dev/ttyUSB0": how every line of this product's run begins.
    QString label() const { return key + QLatin1Char(' ') + primaryPort; }
};

// A product's reporter on the bench: the update command's own rendering (text or JSON) with every
// line naming the product and its primary port ("vlt /dev/ttyUSB0: ..." in text, "product" and
// "port" keys in every JSON object). In a terminal the module being flashed shows on the product's
// live line of the board instead of lines of its own. It keeps what the run showed (versions before
// and after, the release, each module's outcome) for the report file.
class BenchProductReporter : public UpdateReporter {
public:
    // `board`: the terminal's live lines, or null.
    BenchProductReporter(BenchProduct product, bool json, BenchBoard *board);
    ~BenchProductReporter() override;

    const BenchProduct &product() const { return m_product; }
    bool upToDate() const { return m_upToDate; }
    bool flashed() const { return m_ranFlash; }
    // The last error of the run in words ("Gimbal Control Unit failed: ..." for a module), empty
    // when there was none.
    const QString &lastError() const { return m_lastError; }
    // The record of this run so far: product, ports, release and modules (the bench adds the
    // time, result, exit code and duration).
    RunRecord record() const;
    // Shows the product's outcome on its live line and leaves the board.
    void finish(const QString &outcome);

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

    // The same naming for lines the bench itself prints about this product.
    QString filterLine(bool toStandardError, const QString &line) const;

private:
    class Scope;
    void showStatus(const QString &status);
    // The running wait's countdown on the product's live line.
    void showWait();
    // "  (overall 42%, about 1 min 05 s left)" for the live line, or nothing while unknown.
    QString overallSuffix() const;
    // Keeps the module's failure as the run's last error.
    void noteFailure(const updator::DeviceUpdateProgress &device);

    BenchProduct m_product;
    bool m_json;
    BenchBoard *m_board;
    int m_boardLine = -1;
    std::unique_ptr<UpdateReporter> m_inner;
    QString m_release;
    updator::DeviceRows m_before;
    updator::DeviceRows m_after;
    bool m_refreshing = false;
    bool m_upToDate = false;
    bool m_ranFlash = false;
    QList<updator::DeviceUpdateProgress> m_devices;
    QString m_lastError;
    // Modules whose failure was printed when it happened (text output), not again at the end.
    QList<registry::HalvorineProjectIds> m_failuresShown;
    // The live line's countdown of a wait.
    updator::RunTimeline m_timeline;
    QTimer m_countdown;
};

} // namespace hv::cli
