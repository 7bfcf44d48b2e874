/*
 * Runs the start screen: it checks for an app update, starts device scans and owns the models of
 * the dialogs these open. Each dialog sits in a guarded pointer, and opening or closing it changes
 * the pointer and then emits dialogsChanged, so QML follows. A scan that finds products replaces
 * the list, and connectProduct() passes on an index into it. The automatic update check starts
 * only once, while the developer preview can be repeated.
 */
#include "ui/home/home_page_model.h"

#include "registry/product_registration.h"
#include "services/logger_names.h"
#include "ui/shell/developer_hook.h"
#include "ui/home/internal_key_dialog_model.h"
#include "ui/shell/notification_service.h"
#include "ui/home/scanning_dialog_model.h"
#include "ui/home/update_required_dialog_model.h"

#include <QVariantMap>

namespace hv::ui {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::homePage);
}
} // namespace

HomePageModel::HomePageModel(HomePageServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // Later code uses this pointer without a null check, so the fallback has to be in place before
    // any other method runs.
    if (!m_services.notifications)
        m_services.notifications = &NotificationService::instance();
    if (!m_services.appVersion.isEmpty())
        m_versionLabel = QStringLiteral("v") + m_services.appVersion;
    DeveloperHook::install(this, [this] { previewUpdateDialog(); });
}

HomePageModel::~HomePageModel()
{
    // The installed callback captures this, so the hook must not outlive the model.
    DeveloperHook::removeIfOwner(this);
}

QVariantList HomePageModel::products() const
{
    QVariantList list;
    // No value means that no scan has found a product yet; QML then gets an empty list.
    if (!m_products)
        return list;
    for (const sapi::ProductCandidate &candidate : *m_products) {
        const registry::ProductRegistration &registration = registry::productRegistrationFor(candidate.product);
        list << QVariantMap{{QStringLiteral("displayName"), registration.displayName},
                            {QStringLiteral("image"), QStringLiteral("qrc:/halvorine/") + registration.imageAsset}};
    }
    return list;
}

QString HomePageModel::scanButtonLabel() const
{
    return m_products ? QStringLiteral("Scan Again") : QStringLiteral("Scan for devices");
}

ScanningDialogModel *HomePageModel::scanningDialog() const
{
    return m_scanning.data();
}

UpdateRequiredDialogModel *HomePageModel::updateRequiredDialog() const
{
    return m_updateRequired.data();
}

InternalKeyDialogModel *HomePageModel::internalKeyDialog() const
{
    return m_internalKey.data();
}

void HomePageModel::firstFrameDrawn()
{
    if (m_updateCheckStarted)
        return;
    // Set before the check starts, so neither a report during the wait nor one after a failed
    // check starts another.
    m_updateCheckStarted = true;
    checkForUpdate();
}

void HomePageModel::previewUpdateDialog()
{
    preview();
}

QCoro::Task<> HomePageModel::checkForUpdate()
{
    if (!m_services.checkForUpdate)
        co_return;
    // The model may be destroyed during the await. The callable is therefore copied out of
    // m_services, and self is tested before any member is used again.
    QPointer<HomePageModel> self(this);
    const auto check = m_services.checkForUpdate;
    const releases::AppUpdateCheckResult result = co_await check(false);
    if (!self)
        co_return;
    using releases::AppUpdateAvailability;
    switch (result.availability) {
    case AppUpdateAvailability::upToDate:
        log().info(QStringLiteral("App is up to date"));
        break;
    case AppUpdateAvailability::updateAvailable:
        log().info(QStringLiteral("Update available: %1").arg(result.info ? result.info->version : QString()));
        // An available update that carries no details is logged but opens no dialog.
        if (result.info)
            showUpdateRequired(*result.info);
        break;
    case AppUpdateAvailability::invalidManifest:
        log().warning(QStringLiteral("Update check error: %1").arg(result.message));
        m_services.notifications->warn(QStringLiteral("Failed to check for updates"));
        break;
    case AppUpdateAvailability::networkError:
        log().warning(QStringLiteral("Update check failed: %1").arg(result.message));
        m_services.notifications->warn(QStringLiteral("Failed to check for updates"));
        break;
    }
}

QCoro::Task<> HomePageModel::preview()
{
    if (!m_services.checkForUpdate)
        co_return;
    QPointer<HomePageModel> self(this);
    const auto check = m_services.checkForUpdate;
    NotificationService *notifications = m_services.notifications;
    const releases::AppUpdateCheckResult result = co_await check(true);
    if (!self)
        co_return;
    // The availability is not looked at: the dialog opens whenever the result carries details,
    // even if the app is up to date.
    if (result.info)
        showUpdateRequired(*result.info);
    else
        notifications->warn(QStringLiteral("Failed to load OTA dialog test data"));
}

void HomePageModel::showUpdateRequired(const releases::AppUpdateInfo &info)
{
    // A repeated check replaces the open dialog; the old model is deleted only once control is
    // back in the event loop.
    if (m_updateRequired)
        m_updateRequired->deleteLater();
    m_updateRequired = new UpdateRequiredDialogModel(QStringLiteral("v") + info.version, m_versionLabel, info,
                                                     m_services.internalMode, m_services.launcher,
                                                     m_services.exitProcess, this);
    // The lambda remembers its own dialog and compares it with the current one. A replaced dialog
    // that is dismissed before its deferred deletion must not clear the pointer to its successor.
    connect(m_updateRequired, &UpdateRequiredDialogModel::dismissed, this, [this, dialog = m_updateRequired.data()] {
        dialog->deleteLater();
        if (m_updateRequired == dialog) {
            m_updateRequired = nullptr;
            emit dialogsChanged();
        }
    });
    emit dialogsChanged();
}

void HomePageModel::openScanningDialog()
{
    if (m_scanning)
        return;
    m_scanning = new ScanningDialogModel(m_services.scanner, m_services.waitForFrame, *m_services.notifications, this);
    connect(m_scanning, &ScanningDialogModel::finished, this, &HomePageModel::scanFinished);
    connect(m_scanning, &ScanningDialogModel::controllerFound, this, [this](const QString &port) { m_controllerPort = port; });
    emit dialogsChanged();
}

void HomePageModel::scanFinished(const QList<sapi::ProductCandidate> &products)
{
    if (m_scanning) {
        // The dialog model is the sender of the signal being handled, so deleting it directly
        // would destroy it inside its own emit.
        m_scanning->deleteLater();
        m_scanning = nullptr;
        emit dialogsChanged();
    }
    // An empty result keeps the cards of an earlier scan.
    if (!products.isEmpty()) {
        m_products = products;
        emit productsChanged();
    }
}

void HomePageModel::tapVersion()
{
    // The count goes up before the test: taps one to four return here, and the fifth goes on. It
    // is reset even when no dialog can open, so the next try takes five taps again.
    if (++m_taps <= 4)
        return;
    m_taps = 0;
    if (m_internalKey || !m_services.settings)
        return;
    m_internalKey = new InternalKeyDialogModel(*m_services.settings, m_services.restarter, *m_services.notifications,
                                               m_services.restartDelay, this);
    emit dialogsChanged();
}

void HomePageModel::closeInternalKeyDialog()
{
    if (!m_internalKey)
        return;
    m_internalKey->deleteLater();
    m_internalKey = nullptr;
    emit dialogsChanged();
}

void HomePageModel::openHelp()
{
    // Strict parsing refuses a malformed address instead of repairing it, and a relative one has
    // no scheme to choose a handler by.
    const QUrl url(m_services.troubleshootingUrl, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !m_services.launcher)
        return;
    // Fire and forget: neither the answer nor a failure is shown.
    [](std::shared_ptr<UrlLauncher> launcher, QUrl target) -> QCoro::Task<> {
        // The launcher and address are parameters, not captures: parameters live in the
        // coroutine's own frame, whereas the lambda object is gone once the call returns, possibly
        // before the await completes.
        try {
            co_await launcher->openExternal(std::move(target));
        } catch (const std::exception &) {
        }
    }(m_services.launcher, url);
}

void HomePageModel::connectProduct(int index)
{
    // Nothing is emitted before a successful scan or for an index out of range, so a directly
    // connected listener can use the index on productCandidates().
    if (m_products && index >= 0 && index < m_products->size())
        emit connectRequested(index);
}

} // namespace hv::ui
