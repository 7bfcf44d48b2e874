/*
 * Puts one product's name on the output of its update and gathers what its run record needs. Calls
 * are passed to an inner text or JSON reporter while a Scope makes the shared console name each
 * line; when there is a board, progress, waits and downloads go to the product's live line
 * instead. The calls leave behind the release, the module rows, the device stages and the last
 * error, which record() and the bench read later. Their order matters: rows that follow the
 * "refresh" event count as the state after the update.
 */
#include "cli/bench_reporter.h"

#include "cli/bench_board.h"
#include "cli/failure_sentence.h"
#include "cli/progress_display.h"
#include "cli/update_json_reporter.h"
#include "cli/update_text_reporter.h"
#include "registry/product_registration.h"
#include "sapi/bench_products.h"
#include "services/console_output.h"

#include <nlohmann/json.hpp>

namespace hv::cli {

BenchProduct BenchProduct::of(const sapi::ProductCandidate &candidate)
{
    const registry::ProductRegistration &registration = registry::productRegistrationFor(candidate.product);
    BenchProduct product;
    product.candidate = candidate;
    product.key = registration.key;
    product.displayName = registration.displayName;
    product.ports = sapi::portsOf(candidate);
    for (const sapi::ScanResult &result : candidate.results)
        if (result.projectId == registration.primaryTerminal)
            product.primaryPort = result.port;
    // When no result carries the primary terminal's ID the first port stands in for it; without
    // any port the field stays empty.
    if (product.primaryPort.isEmpty() && !product.ports.isEmpty())
        product.primaryPort = product.ports.first();
    return product;
}

// While it lives, every console line is this product's.
class BenchProductReporter::Scope {
public:
    explicit Scope(const BenchProductReporter &reporter)
    {
        // The console has one filter for all products, so a Scope must last no longer than one
        // plain call. Held across a co_await it would put this product's name on another's lines.
        services::ConsoleOutput::instance().setLineFilter(
            [&reporter](bool toStandardError, const QString &line) { return reporter.filterLine(toStandardError, line); });
    }
    // Clears the filter and does not restore an earlier one: a nested Scope would end the outer
    // one's naming too.
    ~Scope() { services::ConsoleOutput::instance().setLineFilter({}); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

// JSON output gets no live line even when a board is passed in, so a set m_board implies text mode
// in the methods below.
BenchProductReporter::BenchProductReporter(BenchProduct product, bool json, BenchBoard *board)
    : m_product(std::move(product)), m_json(json), m_board(json ? nullptr : board)
{
    if (json)
        m_inner = std::make_unique<JsonUpdateReporter>();
    else
        m_inner = std::make_unique<TextUpdateReporter>(false);
    if (m_board)
        m_boardLine = m_board->addLine(m_product.label());
    m_countdown.setInterval(1000);
    // The timer is a member, so the connection ends with the reporter. The captured pointer also
    // means that a reporter must stay at its address.
    QObject::connect(&m_countdown, &QTimer::timeout, [this] { showWait(); });
}

BenchProductReporter::~BenchProductReporter() = default;

QString BenchProductReporter::filterLine(bool toStandardError, const QString &line) const
{
    // Standard error carries plain sentences in JSON mode too, so just the lines for standard
    // output are parsed.
    if (m_json && !toStandardError) {
        using Json = nlohmann::ordered_json;
        // With the last argument false, bad input gives a discarded value and no exception; it is
        // not an object, so the line gets the text prefix below.
        const Json parsed = Json::parse(line.toStdString(), nullptr, false);
        if (parsed.is_object()) {
            // Rebuilt to set the order of the fields: {"event":"x","a":1} becomes event, product,
            // port, a. A field of the line that is itself called product or port would replace the
            // value set here.
            Json named;
            if (parsed.contains("event"))
                named["event"] = parsed["event"];
            named["product"] = m_product.key.toStdString();
            named["port"] = m_product.primaryPort.toStdString();
            for (auto it = parsed.begin(); it != parsed.end(); ++it)
                if (it.key() != "event")
                    named[it.key()] = it.value();
            return QString::fromStdString(services::jsonForTerminal(named.dump(-1, ' ', false, Json::error_handler_t::replace)));
        }
    }
    if (line.isEmpty())
        return line;
    return m_product.label() + QStringLiteral(": ") + line;
}

void BenchProductReporter::showStatus(const QString &status)
{
    // Whatever comes next ends a countdown.
    m_countdown.stop();
    if (m_board)
        m_board->setLine(m_boardLine, m_product.label() + QStringLiteral("  ") + status);
}

void BenchProductReporter::finish(const QString &outcome)
{
    if (!m_board)
        return;
    m_board->setLine(m_boardLine, m_product.label() + QStringLiteral("  ") + outcome);
    m_board->removeLine(m_boardLine);
}

RunRecord BenchProductReporter::record() const
{
    // Holds what the reporter has seen; Bench::finish() adds the start, result, exit code, detail
    // and duration.
    RunRecord record;
    record.product = m_product.key;
    record.productName = m_product.displayName;
    record.primaryPort = m_product.primaryPort;
    record.ports = m_product.ports;
    record.release = m_release;
    // The rows from before the update decide which modules are listed. One that appears only in
    // the read-back is left out, and one missing from it keeps the default in `after`.
    for (const updator::DeviceRow &row : m_before) {
        RunRecord::Module module;
        module.id = registry::projectIdName(row.deviceId);
        module.name = row.target.name;
        module.before = row.currentVersion;
        for (const updator::DeviceRow &later : m_after)
            if (later.deviceId == row.deviceId)
                module.after = later.currentVersion;
        // A module that never appeared in a progress event keeps the default in `flash`;
        // "notStarted" is for a listed one whose stage is none of the four named.
        for (const updator::DeviceUpdateProgress &device : m_devices)
            if (device.deviceId == row.deviceId)
                switch (device.stage) {
                case updator::UpdatorDeviceStage::done: module.flash = QStringLiteral("done"); break;
                case updator::UpdatorDeviceStage::error: module.flash = QStringLiteral("failed"); break;
                case updator::UpdatorDeviceStage::aborted: module.flash = QStringLiteral("aborted"); break;
                case updator::UpdatorDeviceStage::disconnected: module.flash = QStringLiteral("disconnected"); break;
                default: module.flash = QStringLiteral("notStarted"); break;
                }
        record.modules.append(module);
    }
    return record;
}

void BenchProductReporter::info(const QString &line, const QString &event)
{
    const Scope scope(*this);
    if (event == QLatin1String("release")) {
        // "Release: {name} ({package key})"
        const qsizetype open = line.lastIndexOf(QLatin1Char('('));
        // "Release: Spring (pkg-7)" has 23 characters and its bracket at index 16, so mid(17, 5)
        // gives "pkg-7". Searching from the end allows brackets in the name, but not in the key.
        if (open >= 0 && line.endsWith(QLatin1Char(')')))
            m_release = line.mid(open + 1, line.size() - open - 2);
    }
    if (event == QLatin1String("upToDate"))
        m_upToDate = true;
    // From here on moduleTable() takes its rows for the read-back.
    if (event == QLatin1String("refresh"))
        m_refreshing = true;
    showStatus(line);
    m_inner->info(line, event);
}

void BenchProductReporter::warning(const QString &line)
{
    const Scope scope(*this);
    m_inner->warning(line);
}

void BenchProductReporter::error(const QString &line)
{
    const Scope scope(*this);
    showStatus(QStringLiteral("Error: ") + line);
    // A later error replaces an earlier one, unlike in verifyFailure(), which keeps the first
    // cause.
    m_lastError = line;
    m_inner->error(line);
}

void BenchProductReporter::moduleTable(const QString &title, const updator::DeviceRows &rows)
{
    const Scope scope(*this);
    // Before the refresh only the first non-empty table is kept, so a table shown again later
    // cannot overwrite the versions the product started with.
    if (m_refreshing)
        m_after = rows;
    else if (m_before.isEmpty())
        m_before = rows;
    m_inner->moduleTable(title, rows);
}

void BenchProductReporter::plan(const updator::UpdatePlan &plan, bool dryRun)
{
    const Scope scope(*this);
    m_inner->plan(plan, dryRun);
}

void BenchProductReporter::question(const QString &text)
{
    const Scope scope(*this);
    m_inner->question(text);
}

void BenchProductReporter::runEvent(const updator::UpdateRunEvent &event)
{
    const Scope scope(*this);
    if (const auto *progress = std::get_if<updator::DeviceProgressEvent>(&event)) {
        m_devices = progress->devices;
        m_ranFlash = true;
        // A module that failed is said at once on standard error, not when the product's run ends
        // (several products run side by side; the others may go on for minutes).
        for (const updator::DeviceUpdateProgress &device : m_devices)
            if (device.stage == updator::UpdatorDeviceStage::error && !m_failuresShown.contains(device.deviceId)) {
                // Runs in both modes so that the cause is known at once. In JSON mode the module
                // is not marked as shown, and its failure is passed on when moduleFailure() is
                // called.
                noteFailure(device);
                if (!m_json) {
                    // Progress events repeat the whole list, so without this mark the same failure
                    // would be printed at every event and again by moduleFailure().
                    m_failuresShown.append(device.deviceId);
                    m_inner->moduleFailure(device);
                }
            }
        if (m_board) {
            m_timeline.devices(m_devices);
            for (int i = 0; i < int(m_devices.size()); ++i)
                if (m_devices[i].stage == updator::UpdatorDeviceStage::inProgress)
                    showStatus(TextUpdateReporter::progressText(i, int(m_devices.size()), m_devices[i]) + overallSuffix());
            // The live line has shown this event; without a board it goes on to the inner
            // reporter.
            return;
        }
    }
    if (const auto *download = std::get_if<updator::DownloadStageEvent>(&event))
        if (download->stage == updator::UpdatorDownloadStage::starting)
            showStatus(QStringLiteral("Downloading firmware..."));
    m_inner->runEvent(event);
}

void BenchProductReporter::flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress)
{
    if (m_board) {
        for (int i = 0; i < int(m_devices.size()); ++i)
            if (m_devices[i].deviceId == deviceId) {
                // Updates the copy taken from the last progress event, until the next event
                // replaces it. Progress for a module that the copy does not list changes nothing.
                m_devices[i].progress = progress;
                m_timeline.flashProgress(deviceId, progress);
                showStatus(TextUpdateReporter::progressText(i, int(m_devices.size()), m_devices[i]) + overallSuffix());
            }
        return;
    }
    const Scope scope(*this);
    m_inner->flashProgress(deviceId, progress);
}

void BenchProductReporter::runWaits(std::chrono::milliseconds modulePause, std::chrono::milliseconds restart)
{
    m_timeline.setWaits(modulePause, restart);
    m_inner->runWaits(modulePause, restart);
}

void BenchProductReporter::waitStarted(const services::PrescribedWait &wait)
{
    if (m_board) {
        m_timeline.waitStarted(wait, updator::RunTimeline::Clock::now());
        // Drawn now because the timer's first tick comes a second later. The next showStatus()
        // stops the countdown.
        showWait();
        m_countdown.start();
        return;
    }
    const Scope scope(*this);
    m_inner->waitStarted(wait);
}

QString BenchProductReporter::overallSuffix() const
{
    // Until the timeline can give an estimate the status line simply ends without the bracketed
    // part.
    if (!m_timeline.known())
        return {};
    return QStringLiteral("  (%1)").arg(overallText(m_timeline.estimate(updator::RunTimeline::Clock::now())));
}

void BenchProductReporter::showWait()
{
    // The time left is asked for afresh and not counted down by ticks, so a late tick does not
    // make the display drift.
    const std::optional<services::PrescribedWait> left = m_timeline.runningWait(updator::RunTimeline::Clock::now());
    if (!left) {
        m_countdown.stop();
        return;
    }
    // Written to the board directly, because showStatus() would stop the countdown that calls this
    // method.
    if (m_board)
        m_board->setLine(m_boardLine, m_product.label() + QStringLiteral("  ") + waitText(*left) + overallSuffix());
}

void BenchProductReporter::downloadProgress(const QString &fileName, const releases::TransferProgress &progress)
{
    if (m_board) {
        showStatus(downloadText(fileName, progress));
        return;
    }
    const Scope scope(*this);
    m_inner->downloadProgress(fileName, progress);
}

void BenchProductReporter::verifyFailure(const QString &line)
{
    const Scope scope(*this);
    // A read-back that could not be made follows from an earlier failure, which stays the cause.
    if (m_lastError.isEmpty())
        m_lastError = line;
    m_inner->verifyFailure(line);
}

void BenchProductReporter::noteFailure(const updator::DeviceUpdateProgress &device)
{
    // A module left alone because the product went away: the run's own line (the disconnection,
    // reported as an error) is the cause, not a failure of that module.
    if (device.stage == updator::UpdatorDeviceStage::disconnected)
        return;
    // A stated cause goes before the recovery command. With neither, the error noted earlier
    // stays.
    if (!device.failureCause.isEmpty())
        m_lastError = moduleFailureSentence(device.name, device.progress, device.attempt, device.failureCause);
    else if (device.recoveryCommand)
        m_lastError = QStringLiteral("%1 was erased and is left without working firmware; recover it with: %2")
                          .arg(device.name, *device.recoveryCommand);
}

void BenchProductReporter::moduleFailure(const updator::DeviceUpdateProgress &device)
{
    const Scope scope(*this);
    // Noted before the test below, so the failure becomes the last error even when it has already
    // been printed.
    noteFailure(device);
    // Only a failure already printed during the run is held back; an aborted or disconnected
    // module still goes to the inner reporter.
    if (m_failuresShown.contains(device.deviceId) && device.stage == updator::UpdatorDeviceStage::error)
        return;
    m_inner->moduleFailure(device);
}

void BenchProductReporter::summary(int done, int failed, int aborted, int notReadBack, int exitCode, int disconnected)
{
    const Scope scope(*this);
    m_inner->summary(done, failed, aborted, notReadBack, exitCode, disconnected);
}

void BenchProductReporter::interrupted(const QString &line)
{
    const Scope scope(*this);
    m_inner->interrupted(line);
}

} // namespace hv::cli
