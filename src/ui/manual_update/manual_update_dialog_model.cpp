/*
 * Drives a manual firmware flash from one of two sources, a local file on tab 0 or a release on
 * tab 1, each with its own target list and chosen index. Picking a file or release fills that
 * list; targetChosen then drops the earlier result and recovery mode and applies a pending
 * recovery preset, and changed brings the sections up to date. While m_busy is set, most inputs
 * are refused. File reads and release loads may end late, so generation counters and guarded
 * pointers decide whether their outcome still counts.
 */
#include "ui/manual_update/manual_update_dialog_model.h"

#include "services/unsafe_section.h"

#include "firmware/firmware_classifier.h"
#include "firmware/firmware_file_loader.h"
#include "firmware/firmware_file_reader.h"
#include "registry/product_registration.h"
#include "services/log_saving.h"
#include "services/logger_names.h"
#include "services/loop_turn.h"
#include "ui/shell/notification_service.h"
#include "ui/releases/release_selector_model.h"

#include <QFileInfo>
#include <QPointer>

namespace hv::ui {

using flashing::McuRecoveryMode;
using registry::HalvorineProjectIds;
namespace mu = manual_update;

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::manualUpdateDialog);
}
} // namespace

// Messages go to the given notification service, or to the shared instance when none was passed.
ManualUpdateDialogModel::ManualUpdateDialogModel(ManualUpdateServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_sink(m_services.notifications ? *m_services.notifications : NotificationService::instance())
{
    m_ticker.setInterval(m_services.tick);
    connect(&m_ticker, &QTimer::timeout, this, &ManualUpdateDialogModel::tick);
    // Only the latest values are stored here; the redraw timer decides when they are shown, so a
    // burst of reports within one interval causes a single progressChanged.
    connect(&m_updator, &flashing::ManualUpdator::progress, this, [this](const flashing::FlashProgress &p) {
        m_progress = p.fraction;
        m_stage = p.stage;
        scheduleProgressRedraw();
    });
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(kFrameInterval);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        ++m_progressRedraws;
        emit progressChanged();
    });
    // Connected during construction, so the sections are refreshed before listeners that connect
    // later see the same signal.
    connect(this, &ManualUpdateDialogModel::changed, this, [this] {
        m_localSection.refresh();
        m_serverSection.refresh();
        m_portSection.refresh();
        scheduleProgressRedraw();
    });
    // Ports are listed first, then each section is filled once, so that they start in step without
    // relying on a changed signal.
    refreshPorts();
    m_localSection.refresh();
    m_serverSection.refresh();
    m_portSection.refresh();
}

void ManualUpdateDialogModel::scheduleProgressRedraw()
{
    // A running timer is left alone: restarting it on each report would postpone the redraw for as
    // long as reports arrive faster than the interval.
    if (!m_redraw.isActive())
        m_redraw.start();
}

ManualUpdateDialogModel::~ManualUpdateDialogModel() = default;

QStringList ManualUpdateDialogModel::names(const std::vector<mu::Target> &targets)
{
    // The order is kept, so an index into these names selects the same entry in the target list.
    QStringList out;
    for (const mu::Target &target : targets)
        out << target.second->name;
    return out;
}

std::optional<HalvorineProjectIds> ManualUpdateDialogModel::selectedTarget() const
{
    const auto &targets = m_tab == 0 ? m_localTargets : m_serverTargets;
    const int index = m_tab == 0 ? m_localTarget : m_serverTarget;
    // An index of -1 means no target. The size is cast to int because comparing -1 with an
    // unsigned size would turn it into a huge number.
    if (index < 0 || index >= int(targets.size()))
        return std::nullopt;
    return targets[std::size_t(index)].first;
}

void ManualUpdateDialogModel::resetResult()
{
    // A running flash keeps its progress and stopwatch. No signal is emitted here: the callers
    // emit changed once their own state is complete.
    if (m_busy)
        return;
    m_progressVisible = false;
    m_progress = 0.0;
    m_stage.reset();
    m_message.clear();
    m_cause.clear();
    m_recoveryPort.reset();
    m_result.reset();
    m_elapsed = 0;
    m_ticker.stop();
    m_stopwatch.invalidate();
}

void ManualUpdateDialogModel::setTab(int tab)
{
    // Each tab keeps its own target list and index, so returning to a tab finds the earlier
    // choice; only the result is reset.
    if (tab == m_tab || tab < 0 || tab > 1)
        return;
    m_tab = tab;
    resetResult();
    emit changed();
}

// ---- Local tab --------------------------------------------------------------------------------

QString ManualUpdateDialogModel::dropZoneText() const
{
    if (m_hover)
        return QStringLiteral("Drop firmware file here");
    if (m_filePath.isEmpty())
        return QStringLiteral("Select .bin or .hex file");
    return QFileInfo(m_filePath).fileName();
}

QString ManualUpdateDialogModel::detectedText() const
{
    if (!m_classification)
        return {};
    // Both values are passed to one arg() call, so a percent sign in the name cannot be taken for
    // the second placeholder.
    return QStringLiteral("Detected: %1 v%2").arg(mu::displayName(m_classification->projectId), m_classification->version);
}

void ManualUpdateDialogModel::pickFile()
{
    if (m_busy || m_picking || !m_services.picker)
        return;
    // The lambda captures nothing and takes its state as parameters, which are copied into the
    // coroutine frame; captures would die with the temporary lambda at the first suspension.
    [](QPointer<ManualUpdateDialogModel> self, std::shared_ptr<FilePicker> picker) -> QCoro::Task<> {
        self->m_picking = true;
        emit self->changed();
        QStringList extensions;
        extensions << QStringLiteral("bin") << QStringLiteral("hex");
        QCoro::Task<std::optional<QString>> picking = picker->pickFile(QStringLiteral("Select Firmware File"), extensions);
        const std::optional<QString> path = co_await std::move(picking);
        if (!self)
            co_return;
        // A run may have started while the picker was open, and then the choice is dropped. A
        // cancelled picker returns no path and leaves the current file in place.
        if (path && !self->m_busy)
            self->classifyFile(*path);
        // classifyFile emits changed, and a listener may delete the dialog, hence the second
        // check.
        if (!self)
            co_return;
        self->m_picking = false;
        emit self->changed();
    }(this, m_services.picker);
}

void ManualUpdateDialogModel::dragEntered()
{
    if (m_busy)
        return;
    m_hover = true;
    emit changed();
}

void ManualUpdateDialogModel::dragLeft()
{
    m_hover = false;
    emit changed();
}

void ManualUpdateDialogModel::drop(const QList<QUrl> &urls)
{
    // The highlight is cleared before the checks, so a refused drop removes it too. Only the first
    // address counts, and the suffix is lowered so that "FW.HEX" passes.
    m_hover = false;
    emit changed();
    if (m_busy || urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QString path = urls.first().toLocalFile();
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QStringLiteral("bin") && suffix != QStringLiteral("hex"))
        return;
    classifyFile(path);
}

// Everything derived from the previous file is cleared before the read starts, so its
// classification and targets never stand beside the new path. Raising the generation makes a read
// still under way stale.
void ManualUpdateDialogModel::classifyFile(const QString &path)
{
    resetResult();
    m_filePath = path;
    m_classification.reset();
    m_fileError.clear();
    m_localTargets.clear();
    m_localTarget = -1;
    m_reading = true;
    emit changed();
    readAndClassify(this, path, ++m_readGeneration);
}

QCoro::Task<> ManualUpdateDialogModel::readAndClassify(QPointer<ManualUpdateDialogModel> self, QString path, int generation)
{
    // A file picked after this one, or the dialog closed, ends the read at the next piece.
    const auto stale = [&self, generation] { return !self || self->m_readGeneration != generation; };
    std::optional<firmware::FirmwareImage> image;
    std::exception_ptr failure;
    try {
        firmware::FirmwareFileReader reader(path);
        // Giving the event loop a turn after each piece keeps the interface responsive during a
        // long read, and is also where a newer file or a closed dialog can take effect.
        while (reader.readPiece()) {
            co_await services::nextLoopTurn();
            if (stale())
                co_return;
        }
        image = reader.take();
    } catch (const firmware::UnsupportedFirmwareFormatError &) {
        failure = std::make_exception_ptr(Error(QStringLiteral("Unsupported file format")));
    } catch (...) {
        // Failures are kept instead of handled here, so that success and failure pass the same
        // stale check and both end in classifyImage.
        failure = std::current_exception();
    }
    if (stale())
        co_return;
    // A stale read returns before this line, because m_reading then belongs to the newer read.
    self->m_reading = false;
    self->classifyImage(image, failure);
}

void ManualUpdateDialogModel::classifyImage(const std::optional<firmware::FirmwareImage> &image, std::exception_ptr failure)
{
    try {
        // Without an image, failure must be set, which readAndClassify ensures. Rethrowing it
        // sends read errors and the errors thrown below through one handler.
        if (!image)
            std::rethrow_exception(failure);
        const std::optional<firmware::FirmwareClassification> found = firmware::classify(*image);
        if (!found)
            throw Error(QStringLiteral("Could not identify firmware file"));
        auto targets = registry::compatibleTargets(found->projectId);
        if (targets.empty())
            throw Error(QStringLiteral("No compatible targets found for this firmware"));
        m_classification = found;
        m_localTargets.assign(targets.begin(), targets.end());
        // The first target is the fallback, and an exact match with the detected firmware is
        // preferred: if the second entry carries the found id, the index becomes 1.
        m_localTarget = 0;
        for (std::size_t i = 0; i < m_localTargets.size(); ++i) {
            if (m_localTargets[i].first == found->projectId) {
                m_localTarget = int(i);
                break;
            }
        }
        // On the server tab this would reset the mode and result belonging to the release chosen
        // there.
        if (m_tab == 0)
            targetChosen();
    } catch (const std::exception &e) {
        // The cause goes to the log only; the user sees the same fixed text whatever failed.
        log().warning(QStringLiteral("Firmware classification failed: %1").arg(services::errorTextForm(e)));
        m_fileError = manual_update::kFileUnreadable;
    }
    emit changed();
}

void ManualUpdateDialogModel::selectLocalTarget(int index)
{
    if (m_busy || index < 0 || index >= int(m_localTargets.size()))
        return;
    m_localTarget = index;
    targetChosen();
    emit changed();
}

// Runs after every change of the active tab's target. The preset comes last because it sets the
// manual mode that the first lines switch off; callers emit changed afterwards.
void ManualUpdateDialogModel::targetChosen()
{
    m_mode = McuRecoveryMode::disabled;
    m_recoveryExpanded = false;
    m_gcuPort.reset();
    resetResult();
    applyRecoveryPreset();
}

// ---- Recovery preset ("Recover" in the scanning dialog, or after a failed controller flash) ---

void ManualUpdateDialogModel::presetRecovery(const QString &port)
{
    if (m_busy || port.isEmpty())
        return;
    // Stored before targetChosen runs, since applyRecoveryPreset reads it there. It stays set if
    // no target fits yet.
    m_preset = port;
    if (!m_ports.contains(port))
        m_ports.append(port); // the scan found it; a listing may not show it yet
    m_port = port;
    // A target list that offers the controller takes it now; otherwise the next one will.
    auto &targets = m_tab == 0 ? m_localTargets : m_serverTargets;
    // A reference, so that the assignment in the loop changes the active tab's own selection.
    int &index = m_tab == 0 ? m_localTarget : m_serverTarget;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].first == HalvorineProjectIds::BC_MCU_ID)
            index = int(i);
    targetChosen();
    emit changed();
}

void ManualUpdateDialogModel::applyRecoveryPreset()
{
    if (!m_preset)
        return;
    // A new file or release that offers the controller among its targets is flashed into it.
    auto &targets = m_tab == 0 ? m_localTargets : m_serverTargets;
    int &index = m_tab == 0 ? m_localTarget : m_serverTarget;
    const std::optional<HalvorineProjectIds> chosen = selectedTarget();
    // An empty optional also differs from the controller's id, so the search runs when nothing is
    // chosen.
    if (chosen != HalvorineProjectIds::BC_MCU_ID)
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (targets[i].first == HalvorineProjectIds::BC_MCU_ID)
                index = int(i);
    // None of the targets is the controller: the mode stays disabled and the preset waits for the
    // next file or release.
    if (selectedTarget() != HalvorineProjectIds::BC_MCU_ID)
        return;
    m_mode = McuRecoveryMode::manual;
    m_recoveryExpanded = true;
    // Set again because another port may have been selected since the preset was made.
    m_port = *m_preset;
    m_gcuPort.reset();
}

QString ManualUpdateDialogModel::presetText() const
{
    // Hidden during a run and once there is a result. Otherwise the text asks for firmware until
    // the controller is selected in manual mode, and then for Update.
    if (!m_preset || m_busy || m_result)
        return {};
    if (selectedTarget() == HalvorineProjectIds::BC_MCU_ID && m_mode == McuRecoveryMode::manual)
        return QStringLiteral("Recovering the Basecam controller on %1 (recovery mode Manual). Press Update.").arg(*m_preset);
    return QStringLiteral("Recovering the Basecam controller on %1: choose its firmware file, or a release on the "
                          "Server tab.")
        .arg(*m_preset);
}

QString ManualUpdateDialogModel::recoveryAdvice() const
{
    if (!m_recoveryPort || m_busy)
        return {};
    return QStringLiteral("The stabilization controller was erased and is left without working firmware; it will not "
                          "start until it is flashed completely. While it still sits in its bootloader (not powered off "
                          "since), press Recover to flash it again on %1 in recovery mode Manual.")
        .arg(*m_recoveryPort);
}

void ManualUpdateDialogModel::recover()
{
    if (m_busy || !m_recoveryPort)
        return;
    // A copy is needed: presetRecovery takes a reference and, through targetChosen and
    // resetResult, clears m_recoveryPort.
    const QString port = *m_recoveryPort;
    presetRecovery(port);
}

// ---- Server tab -------------------------------------------------------------------------------

QStringList ManualUpdateDialogModel::productNames()
{
    // Follows the order of registeredProducts(), which selectProduct indexes with the same number.
    QStringList out;
    for (registry::HalvorineProduct product : registry::registeredProducts())
        out << registry::productRegistrationFor(product).displayName;
    return out;
}

void ManualUpdateDialogModel::selectProduct(int index)
{
    const auto &products = registry::registeredProducts();
    // Choosing the current product again is ignored, which keeps its selector and loaded release.
    if (m_busy || index < 0 || index >= products.size() || index == m_product)
        return;
    resetResult();
    m_product = index;
    m_release.reset();
    m_serverTargets.clear();
    m_serverTarget = -1;
    // Deletion waits for the event loop, as the old selector may still be at work. If it carries
    // generation 1 and its successor 2, a late choice from the old one no longer matches and is
    // ignored.
    if (m_releaseSelector)
        m_releaseSelector->deleteLater();
    QPointer<ManualUpdateDialogModel> self(this);
    // A selector being replaced may still finish a load: only the current one's choice counts.
    const int generation = ++m_selectorGeneration;
    m_releaseSelector = new ReleaseSelectorModel(products.at(index), ReleaseSelectorModel::Services::of(m_services, m_sink),
                                                 [self, generation](const std::optional<releases::ReleaseSelection> &selection) {
                                                     if (self && self->m_selectorGeneration == generation)
                                                         self->selectRelease(selection);
                                                 },
                                                 this);
    m_releaseSelector->start();
    emit changed();
}

void ManualUpdateDialogModel::selectRelease(const std::optional<releases::ReleaseSelection> &selection)
{
    resetResult();
    const auto &products = registry::registeredProducts();
    // An empty selection is a valid call: it withdraws the release together with its targets.
    if (!selection || m_product < 0 || m_product >= products.size()) {
        m_release.reset();
        m_serverTargets.clear();
        m_serverTarget = -1;
    } else {
        m_release = selection;
        m_serverTargets = mu::releaseTargets(products.at(m_product), selection->manifest);
        // With no targets the index must be -1, so that selectedTarget() stays empty.
        m_serverTarget = m_serverTargets.empty() ? -1 : 0;
    }
    // Mirrors the check in classifyImage: a release arriving while the local tab is shown leaves
    // that tab's recovery mode alone.
    if (m_tab == 1)
        targetChosen();
    emit changed();
}

void ManualUpdateDialogModel::selectServerTarget(int index)
{
    if (m_busy || index < 0 || index >= int(m_serverTargets.size()))
        return;
    m_serverTarget = index;
    targetChosen();
    emit changed();
}

QString ManualUpdateDialogModel::firmwareText() const
{
    const auto target = m_tab == 1 ? selectedTarget() : std::nullopt;
    if (!target || !m_release)
        return {};
    const registry::TargetRegistration *registration = registry::targetRegistrationFor(*target);
    if (!registration)
        return {};
    // The manifest is searched by the project id in the target's registration, and the text names
    // the entry found. A failed lookup at any step gives an empty text.
    const auto entry = m_release->manifest.find(registration->projectId);
    if (entry == m_release->manifest.end())
        return {};
    return QStringLiteral("Firmware: %1 v%2").arg(mu::displayName(entry->second.projectId), entry->second.versionNumber);
}

// ---- Run --------------------------------------------------------------------------------------

QString ManualUpdateDialogModel::statusText() const
{
    // Cancelling outranks any message, and a message outranks the stage text.
    if (m_closing && m_busy)
        return QStringLiteral("Cancelling...");
    if (!m_message.isEmpty())
        return m_message;
    return mu::stageText(m_stage, m_progress);
}

ManualUpdateDialogModel::Outcome ManualUpdateDialogModel::result() const
{
    if (!m_result)
        return Outcome::None;
    // The optional has three states: unset means no result yet, while a stored false means
    // failure.
    return *m_result ? Outcome::Success : Outcome::Failure;
}

bool ManualUpdateDialogModel::updateEnabled() const
{
    mu::UpdateInputs in;
    // A dialog waiting to close counts as busy, so no new run can be started from it.
    in.busy = m_busy || m_closing;
    in.port = m_port;
    in.target = selectedTarget();
    in.mode = m_mode;
    in.gcuPort = m_gcuPort;
    in.serverTab = m_tab == 1;
    in.hasFile = !m_filePath.isEmpty();
    in.fileError = !m_fileError.isEmpty();
    in.classified = m_classification.has_value();
    in.hasProduct = m_product >= 0;
    in.hasRelease = m_release.has_value();
    return mu::updateEnabled(in);
}

void ManualUpdateDialogModel::tick()
{
    if (!m_stopwatch.isValid())
        return;
    // Whole seconds, rounded down: 1999 ms gives 1. changed is emitted only when that number
    // moves, however often the timer fires.
    const int seconds = int(m_stopwatch.elapsed() / 1000);
    if (seconds != m_elapsed) {
        m_elapsed = seconds;
        emit changed();
    }
}

void ManualUpdateDialogModel::abort()
{
    if (!m_busy)
        return;
    // Inside a section that cannot be stopped safely the abort waits for its end: say so.
    if (const auto notice = services::UnsafeSection::notice())
        m_sink.postWarning(*notice);
    // Unlike requestClose, this leaves m_closing unset. m_busy is not cleared here either.
    m_updator.cancel();
}

void ManualUpdateDialogModel::requestClose()
{
    // An idle dialog finishes at once. During a run the first request marks it as closing and
    // cancels, finished is not emitted here, and further requests are ignored.
    if (!m_busy) {
        emit finished();
        return;
    }
    if (m_closing)
        return;
    m_closing = true;
    m_updator.cancel();
    emit changed();
}

void ManualUpdateDialogModel::downloadLog()
{
    save();
}

void ManualUpdateDialogModel::save()
{
    // Reads the pointer itself and not m_sink with its fallback: without a notification service or
    // a saveLog function, nothing is saved.
    NotificationService *notifications = m_services.notifications;
    if (!m_services.saveLog || !notifications)
        return;
    const services::LogSaveNotice notice = services::saveLogForUser(m_services.saveLog, log());
    if (notice.saved)
        notifications->info(notice.text);
    else
        notifications->error(notice.text);
}

} // namespace hv::ui
