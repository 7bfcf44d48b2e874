#pragma once

#include "releases/release_selection.h"
#include "sapi/product_grouping.h"
#include "ui/shell/banner_notification_sink.h"
#include "ui/shell/frame_waiter.h"
#include "ui/product/product_page_rules.h"
#include "ui/product/update_progress_dialog_model.h"
#include "updator/product_updator.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace hv::services {
class Settings;
}
namespace hv::releases {
class S3ReleaseRepository;
}

namespace hv::ui {

class NotificationService;
class ReleaseSelectorModel;

// Everything the product page reaches outside itself; tests pass fakes.
struct ProductPageServices {
    using UpdatorFactory = std::function<std::unique_ptr<updator::ProductUpdator>(
        registry::HalvorineProduct, QList<sapi::ScanResult>, services::NotificationSink *)>;

    FrameWaiter waitForFrame;
    NotificationService *notifications = nullptr;
    services::Settings *settings = nullptr;
    bool internalMode = false;
    std::shared_ptr<releases::S3ReleaseRepository> repository;
    // Makes the product's updator; may throw (a terminal's port missing, ...).
    UpdatorFactory createUpdator;
    // Saves this run's log to the Downloads folder and returns its path; throws on failure.
    std::function<QString()> saveLog;
    // False: the release selector is not started (tests of the page alone).
    bool loadReleases = true;
};

// The page of one connected product: opening with its updator, connect, refresh and full
// refresh behind the connecting overlay, the module rows in status groups with their chips,
// the release choice and hydration, advanced mode with ticks, the update button's rules, the
// update run with its progress dialog, the release notes, and Disconnect. Logger ProductPage.
class ProductPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString imageSource READ imageSource CONSTANT)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(bool updating READ updating NOTIFY changed)
    // The product went away during a run (or another device took its port): the page shows it
    // disconnected, with the reason, and offers nothing that would reach the port again.
    Q_PROPERTY(bool disconnected READ disconnected NOTIFY changed)
    Q_PROPERTY(QString connectionLabel READ connectionLabel NOTIFY changed)
    Q_PROPERTY(QString disconnection READ disconnection NOTIFY changed)
    Q_PROPERTY(bool advancedMode READ advancedMode NOTIFY changed)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    Q_PROPERTY(bool hasRows READ hasRows NOTIFY changed)
    Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY changed)
    Q_PROPERTY(bool updateEnabled READ updateEnabled NOTIFY changed)
    Q_PROPERTY(QString updateTooltip READ updateTooltip NOTIFY changed)
    Q_PROPERTY(QString advancedMenuLabel READ advancedMenuLabel NOTIFY changed)
    Q_PROPERTY(bool releaseSelected READ releaseSelected NOTIFY changed)
    Q_PROPERTY(QString releaseName READ releaseName NOTIFY changed)
    Q_PROPERTY(QString releaseVersion READ releaseVersion NOTIFY changed)
    Q_PROPERTY(QString releaseDate READ releaseDate NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(bool notesOpen READ notesOpen NOTIFY changed)
    Q_PROPERTY(hv::ui::ReleaseSelectorModel *releaseSelector READ selector CONSTANT)
    Q_PROPERTY(hv::ui::UpdateProgressDialogModel *progressDialog READ updateDialog NOTIFY progressDialogChanged)
    Q_MOC_INCLUDE("ui/releases/release_selector_model.h")
public:
    ProductPageModel(sapi::ProductCandidate candidate, ProductPageServices services, QObject *parent = nullptr);
    ~ProductPageModel() override;

    // Creates the updator, follows its rows and connects; failures become banners.
    void open();

    QString productName() const;
    QString imageSource() const;
    bool connecting() const { return m_connecting; }
    bool updating() const { return m_updating; }
    bool disconnected() const { return m_disconnection.has_value(); }
    // "Connected to", or "Disconnected from" once the product went away.
    QString connectionLabel() const;
    QString disconnection() const { return m_disconnection.value_or(QString()); }
    bool advancedMode() const { return m_advanced; }
    QVariantList groups() const;
    bool hasRows() const { return !m_rows.isEmpty(); }
    QString updateLabel() const { return button().label; }
    bool updateEnabled() const { return button().enabled; }
    QString updateTooltip() const { return button().tooltip; }
    QString advancedMenuLabel() const { return button().menuItem; }
    bool releaseSelected() const { return m_selection.has_value(); }
    QString releaseName() const;
    QString releaseVersion() const;
    QString releaseDate() const;
    QString releaseNotes() const;
    bool notesOpen() const { return m_notesOpen; }

    const updator::DeviceRows &rows() const { return m_rows; }
    const QSet<registry::HalvorineProjectIds> &selectedDevices() const { return m_selected; }
    updator::ProductUpdator *updator() const { return m_updator.get(); }
    ReleaseSelectorModel *selector() const { return m_selector; }
    UpdateProgressDialogModel *updateDialog() const { return m_dialog.data(); }

    // "Refresh": connect again.
    Q_INVOKABLE void refresh();
    // "Full Refresh": soft power cycle, then refresh.
    Q_INVOKABLE void fullRefresh();
    Q_INVOKABLE void toggleAdvancedMode();
    Q_INVOKABLE void setTicked(int projectId, bool ticked);
    Q_INVOKABLE void startUpdate();
    Q_INVOKABLE void openReleaseNotes();
    Q_INVOKABLE void closeReleaseNotes();
    // "Disconnect": the page is done; whoever shows it closes it.
    Q_INVOKABLE void disconnectProduct();

    // The release selector's answer (also usable directly).
    void onReleaseSelected(const std::optional<releases::ReleaseSelection> &selection);

    // The running connect, refresh or update; tests wait on it.
    QCoro::Task<> connectToProduct();
    QCoro::Task<> hardRefresh();
    QCoro::Task<> runUpdate();
    // An update of only the modules named, in advanced mode (what "Retry failed modules" runs).
    QCoro::Task<> runUpdateOf(QList<registry::HalvorineProjectIds> only);

signals:
    void changed();
    void progressDialogChanged();
    void closeRequested();
    // "Recover" in the progress dialog: open the manual update's recovery of the controller on `port`.
    void recoverController(const QString &port);

private:
    // Connect and the full refresh both run behind the connecting overlay.
    enum class OverlayWork { connect, hardRefresh };
    QCoro::Task<> behindOverlay(OverlayWork work);
    productPage::UpdateButton button() const;
    void setRows(const updator::DeviceRows &rows);
    // Gives the updator's rows the current selection's versions, whichever of the two came first.
    void hydrateFromSelection();
    void closeDialog();
    QCoro::Task<> runRows(std::optional<QList<registry::HalvorineProjectIds>> only);
    QString controllerPort() const;

    sapi::ProductCandidate m_candidate;
    ProductPageServices m_services;
    BannerNotificationSink m_sink;
    std::unique_ptr<updator::ProductUpdator> m_updator;
    ReleaseSelectorModel *m_selector = nullptr;
    QPointer<UpdateProgressDialogModel> m_dialog;
    updator::DeviceRows m_rows;
    std::optional<releases::ReleaseSelection> m_selection;
    bool m_connecting = false;
    bool m_updating = false;
    bool m_advanced = false;
    bool m_notesOpen = false;
    QSet<registry::HalvorineProjectIds> m_selected;
    std::optional<QString> m_disconnection;
};

} // namespace hv::ui
