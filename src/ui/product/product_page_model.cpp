/*
 * Runs one product's page as a state holder for QML: flags, rows and the chosen release change
 * here, and changed() makes the view read them again. open() makes the updator, whose
 * devicesChanged signal then feeds the rows, while the selector delivers the release on its own
 * schedule; hydration happens once both are there. Port work runs in coroutines that may outlive
 * the page, so they test a QPointer after waiting before they touch members. m_connecting and
 * m_updating keep the user's refreshes and updates from overlapping, and a disconnection, once
 * recorded, is not cleared.
 */
#include "ui/product/product_page_model.h"

#include "registry/product_registration.h"
#include "services/error.h"
#include "releases/s3_release_repository.h"
#include "services/logger_names.h"
#include "ui/shell/notification_service.h"
#include "ui/releases/release_selector_model.h"
#include "ui/product/update_progress_dialog_model.h"
#include "updator/update_messages.h"
#include "updator/update_selection.h"

#include <QCoroSignal>
#include <QVariantMap>

namespace hv::ui {

using updator::DeviceRows;

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::productPage);
}
} // namespace

ProductPageModel::ProductPageModel(sapi::ProductCandidate candidate, ProductPageServices services, QObject *parent)
    : QObject(parent), m_candidate(std::move(candidate)), m_services(std::move(services)),
      m_sink(m_services.notifications ? *m_services.notifications : NotificationService::instance())
{
    // Later code uses this pointer without a check, so a null is replaced once here. m_sink has
    // already fallen back to the same instance in the initializer list.
    if (!m_services.notifications)
        m_services.notifications = &NotificationService::instance();
    m_selector = new ReleaseSelectorModel(m_candidate.product, ReleaseSelectorModel::Services::of(m_services, m_sink),
                                          [this](const std::optional<releases::ReleaseSelection> &s) { onReleaseSelected(s); },
                                          this);
}

ProductPageModel::~ProductPageModel()
{
    // The updator goes first: nothing it does may reach a half-destroyed page.
    if (m_updator)
        m_updator->disconnect(this);
    // Members are destroyed in reverse order of declaration, so without this reset m_rows,
    // m_selection and m_dialog would be gone before the updator's destructor ran. m_sink, which
    // the updator was given, is still alive at this point.
    m_updator.reset();
}

void ProductPageModel::open()
{
    QStringList ports;
    for (const sapi::ScanResult &r : std::as_const(m_candidate.results))
        ports << r.port;
    log().info(QStringLiteral("Initializing for product: %1 with ports: [%2]")
                   .arg(registry::productText(m_candidate.product), ports.join(QStringLiteral(", "))));
    // Started before the checks below, so releases load even when there are no terminals or the
    // updator cannot be made.
    if (m_services.loadReleases)
        m_selector->start();
    if (m_candidate.results.isEmpty()) {
        m_services.notifications->error(QStringLiteral("No terminals provided."));
        return;
    }
    try {
        // A missing factory is thrown so that it ends in the same log entry and banner as a
        // factory that fails. m_updator then stays null, which the connect, hydrate and update
        // paths test for.
        if (!m_services.createUpdator)
            throw hv::StateError(QStringLiteral("no updator factory"));
        m_updator = m_services.createUpdator(m_candidate.product, m_candidate.results, &m_sink);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Failed to create updator: %1").arg(services::errorText(e)), services::errorText(e));
        m_services.notifications->error(QStringLiteral("Failed to initialize product connection."));
        return;
    }
    setRows(m_updator->rows());
    // A fast release source (an offline mirror, a warm cache) may have chosen before the rows existed.
    hydrateFromSelection();
    connect(m_updator.get(), &updator::ProductUpdator::devicesChanged, this, [this](const DeviceRows &rows) {
        log().info(QStringLiteral("Devices updated: count=%1").arg(rows.size()));
        setRows(rows);
    });
    // The task is dropped on purpose: a QCoro task starts at once and carries on without its
    // handle, so open() can return while the connect is still running.
    connectToProduct();
}

void ProductPageModel::setRows(const DeviceRows &rows)
{
    m_rows = rows;
    emit changed();
}

QString ProductPageModel::productName() const
{
    return registry::productRegistrationFor(m_candidate.product).displayName;
}

QString ProductPageModel::imageSource() const
{
    return QStringLiteral("qrc:/halvorine/") + registry::productRegistrationFor(m_candidate.product).imageAsset;
}

QVariantList ProductPageModel::groups() const
{
    // Built anew on each read. projectId is the number the view hands back to setTicked(), and
    // ticked is false for every row outside advanced mode because m_selected is empty then.
    QVariantList out;
    for (const productPage::RowGroup &group : productPage::groupRows(m_rows)) {
        QVariantList rows;
        for (const updator::DeviceRow &row : group.rows) {
            const productPage::StatusChip chip = productPage::statusChip(row);
            rows << QVariantMap{{QStringLiteral("name"), row.target.name},
                                {QStringLiteral("projectId"), registry::projectIdNumber(row.deviceId)},
                                {QStringLiteral("chip"), chip.label},
                                {QStringLiteral("colour"), chip.colour},
                                {QStringLiteral("tooltip"), chip.tooltip},
                                {QStringLiteral("versions"), chip.versions},
                                {QStringLiteral("ticked"), m_selected.contains(row.deviceId)}};
        }
        out << QVariantMap{{QStringLiteral("title"), group.title}, {QStringLiteral("rows"), rows}};
    }
    return out;
}

productPage::UpdateButton ProductPageModel::button() const
{
    // The state is passed by position and is mostly bools, so a swapped pair would still compile;
    // keep the order in step with the rules' struct. Label, enabled, tooltip and menu item each
    // work this out again, so they follow the present state.
    return productPage::updateButton(m_rows, {m_connecting, m_updating, m_selection.has_value(), m_advanced, m_selected,
                                              m_disconnection.has_value()});
}

QString ProductPageModel::connectionLabel() const
{
    return m_disconnection ? QStringLiteral("Disconnected from") : QStringLiteral("Connected to");
}

QString ProductPageModel::releaseName() const
{
    return m_selection ? m_selection->release.name : QString();
}

QString ProductPageModel::releaseVersion() const
{
    return m_selection ? m_selection->release.version : QString();
}

QString ProductPageModel::releaseDate() const
{
    return m_selection ? m_selection->release.releaseDate : QString();
}

QString ProductPageModel::releaseNotes() const
{
    return m_selection ? productPage::releaseNotesMarkdown(m_selection->release.releaseNotes) : QString();
}

void ProductPageModel::refresh()
{
    // m_disconnection is never reset, so after a product went away this does nothing for the rest
    // of the page's life. The task functions below lack this guard, and their callers must decide.
    if (!m_connecting && !m_updating && !m_disconnection)
        connectToProduct();
}

void ProductPageModel::fullRefresh()
{
    if (!m_connecting && !m_updating && !m_disconnection)
        hardRefresh();
}

QCoro::Task<> ProductPageModel::connectToProduct() { return behindOverlay(OverlayWork::connect); }

QCoro::Task<> ProductPageModel::hardRefresh() { return behindOverlay(OverlayWork::hardRefresh); }

QCoro::Task<> ProductPageModel::behindOverlay(OverlayWork work)
{
    struct Texts {
        QString done, failureLog, notice;
    };
    const Texts texts = work == OverlayWork::connect
        ? Texts{QStringLiteral("Device connection established"), updator::kConnectErrorLog, updator::kConnectFailed}
        : Texts{QStringLiteral("Hard refresh complete"), updator::kHardRefreshErrorLog, QStringLiteral("Hard refresh failed.")};
    // Without an updator the overlay is never raised, so there is no flag to take down again.
    if (!m_updator)
        co_return;
    QPointer<ProductPageModel> self(this);
    m_connecting = true;
    emit changed();
    // The overlay is on screen before the port work starts.
    const FrameWaiter wait = m_services.waitForFrame;
    if (wait)
        co_await wait();
    if (!self)
        co_return;
    try {
        if (work == OverlayWork::connect)
            co_await m_updator->connectToProduct();
        else
            co_await m_updator->hardRefresh();
        log().info(texts.done);
    } catch (const std::exception &e) {
        log().warning(texts.failureLog.arg(services::errorText(e)), services::errorText(e));
        // The log lines need only the frame's own texts, but the banner goes through a member, so
        // the page must still exist.
        if (self)
            m_services.notifications->error(texts.notice);
    }
    if (!self)
        co_return;
    m_connecting = false;
    emit changed();
}

void ProductPageModel::onReleaseSelected(const std::optional<releases::ReleaseSelection> &selection)
{
    // Stored before hydrating, which reads m_selection. An empty selection calls no hydrate, so
    // the updator keeps the versions it was last given.
    m_selection = selection;
    emit changed();
    hydrateFromSelection();
}

void ProductPageModel::hydrateFromSelection()
{
    if (m_selection && m_updator)
        m_updator->hydrate(m_selection->manifest);
}

void ProductPageModel::toggleAdvancedMode()
{
    m_advanced = !m_advanced;
    // Entering ticks every ready module; leaving empties the set, so earlier ticks do not come
    // back the next time.
    m_selected = m_advanced ? productPage::readyIds(m_rows) : QSet<registry::HalvorineProjectIds>();
    emit changed();
}

void ProductPageModel::setTicked(int projectId, bool ticked)
{
    if (!m_advanced)
        return;
    // Going through the rows turns the view's plain number back into a project id and accepts only
    // modules shown on the page. An unknown number changes nothing and sends no signal.
    for (const updator::DeviceRow &row : std::as_const(m_rows)) {
        if (registry::projectIdNumber(row.deviceId) != projectId)
            continue;
        if (ticked)
            m_selected.insert(row.deviceId);
        else
            m_selected.remove(row.deviceId);
        emit changed();
        return;
    }
}

void ProductPageModel::startUpdate()
{
    // Tests the rule that enables the button once more, since QML can call this at any time.
    if (updateEnabled())
        runUpdate();
}

QCoro::Task<> ProductPageModel::runUpdate()
{
    // No list means the rows are picked by status or ticks; a list, even an empty one, means
    // exactly the modules it names.
    return runRows(std::nullopt);
}

QCoro::Task<> ProductPageModel::runUpdateOf(QList<registry::HalvorineProjectIds> only)
{
    return runRows(std::move(only));
}

QString ProductPageModel::controllerPort() const
{
    // The first matching terminal wins; the text is empty when the scan found no controller.
    for (const sapi::ScanResult &result : m_candidate.results)
        if (result.projectId == registry::HalvorineProjectIds::BC_MCU_ID)
            return result.port;
    return {};
}

QCoro::Task<> ProductPageModel::runRows(std::optional<QList<registry::HalvorineProjectIds>> only)
{
    if (!m_selection || m_updating || !m_updator)
        co_return;
    // What the dialog was closed with: a retry of the failed modules, or the controller's recovery.
    std::optional<QList<registry::HalvorineProjectIds>> retry;
    // The lambdas below write to retry and recover by reference, in this coroutine's frame. The
    // dialog has to send its request before closed, because closing ends the wait and both are
    // read right after it.
    std::optional<QString> recover;
    QPointer<ProductPageModel> self(this);
    m_updating = true;
    emit changed();
    // Copied because the selector may replace m_selection while the run is suspended; the run
    // keeps the manifest and package key it started with.
    const releases::ReleaseSelection selection = *m_selection;
    try {
        // The abort callback holds a QPointer, so pressing abort after the updator is gone does
        // nothing.
        QPointer<updator::ProductUpdator> updator = m_updator.get();
        m_dialog = new UpdateProgressDialogModel(
            [updator] {
                if (updator)
                    updator->abort();
            },
            m_services.saveLog, *m_services.notifications, {}, this);
        m_dialog->setControllerPort(controllerPort());
        connect(m_dialog, &UpdateProgressDialogModel::retryRequested, this,
                [&retry](const QList<registry::HalvorineProjectIds> &ids) { retry = ids; });
        connect(m_dialog, &UpdateProgressDialogModel::recoverRequested, this,
                [&recover](const QString &port) { recover = port; });
        connect(m_dialog, &UpdateProgressDialogModel::closed, this, &ProductPageModel::closeDialog);
        connect(updator, &updator::ProductUpdator::runEvent, m_dialog, &UpdateProgressDialogModel::runEvent);
        connect(updator, &updator::ProductUpdator::flashProgress, m_dialog, &UpdateProgressDialogModel::flashProgress);
        emit progressDialogChanged();

        // A retry names its modules itself: they failed, so they are taken whatever their status.
        const DeviceRows chosen =
            only ? updator::rowsNamed(m_rows, *only).rows : updator::rowsToUpdate(m_rows, m_advanced, m_selected);
        co_await m_updator->run(chosen, only ? true : m_advanced, selection.manifest, selection.release.packageKey);
        if (!self)
            co_return;
        // The dialog may have been closed during the run; then there is nothing to tell it, and
        // the loop below ends without waiting.
        if (m_dialog)
            m_dialog->runEnded();
        // Waits on the page, not the dialog: the dialog is deleted as it closes.
        while (self && m_dialog)
            co_await qCoro(this, &ProductPageModel::progressDialogChanged);
        if (!self)
            co_return;
        // A product that went away is not restarted nor retried: its ports may lead to another
        // device now.
        if (m_updator->disconnection()) {
            m_disconnection = m_updator->disconnection();
            log().warning(QStringLiteral("Product page disconnected: %1").arg(*m_disconnection));
            m_services.notifications->error(*m_disconnection);
            m_updating = false;
            emit changed();
            co_return;
        }
        if (recover) {
            // No restart: a power cycle would take the controller out of the bootloader that
            // the manual recovery needs.
            m_updating = false;
            emit changed();
            // Sent last, with m_updating already cleared, since no member is touched after it.
            emit recoverController(*recover);
            co_return;
        }
        // An empty retry list counts as no retry and goes on to the refresh below.
        if (retry && !retry->isEmpty()) {
            // The modules flashed so far are activated by the restart after the retry.
            m_updating = false;
            // runRows() returns at once while m_updating is set, hence the reset before it.
            // Retries nest, and only the innermost run reaches the hard refresh: a run followed by
            // two retries restarts the product once, not three times.
            co_await runRows(*retry);
            co_return;
        }
        // Calls the task directly, as fullRefresh() would refuse while m_updating is true. The
        // flag stays set until the refresh is over, which keeps a new update from starting in
        // between.
        co_await hardRefresh();
    } catch (const std::exception &e) {
        log().severe(updator::kRunErrorLog.arg(services::errorText(e)), services::errorText(e));
        if (self) {
            m_services.notifications->error(QStringLiteral("An unexpected error occurred during the update."));
            if (m_dialog)
                m_dialog->close();
        }
    }
    if (!self)
        co_return;
    m_updating = false;
    emit changed();
}

void ProductPageModel::closeDialog()
{
    if (!m_dialog)
        return;
    // Runs from the dialog's own closed signal, so deleting it at once would destroy the sender
    // while it is still emitting. The pointer is cleared by hand because a QPointer turns null
    // only at the real deletion, and runRows() tests it as soon as progressDialogChanged() wakes
    // it.
    m_dialog->deleteLater();
    m_dialog = nullptr;
    emit progressDialogChanged();
}

void ProductPageModel::openReleaseNotes()
{
    // Notes open only with a release chosen; a second call while they are open sends no signal.
    if (!m_selection || m_notesOpen)
        return;
    m_notesOpen = true;
    emit changed();
}

void ProductPageModel::closeReleaseNotes()
{
    if (!m_notesOpen)
        return;
    m_notesOpen = false;
    emit changed();
}

void ProductPageModel::disconnectProduct()
{
    emit closeRequested();
}

} // namespace hv::ui
