#pragma once

#include "sapi/product_grouping.h"
#include "ui/home/home_page_services.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

namespace hv::ui {

class InternalKeyDialogModel;
class ScanningDialogModel;
class UpdateRequiredDialogModel;

// The first screen: the detected products, the scan button, the update check after the first
// frame, the help link, the hidden five-tap entry and the dialogs it opens (each a child model
// that exists exactly while its dialog is shown).
class HomePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)
    Q_PROPERTY(bool internalMode READ internalMode CONSTANT)
    Q_PROPERTY(bool hasProducts READ hasProducts NOTIFY productsChanged)
    Q_PROPERTY(QVariantList products READ products NOTIFY productsChanged)
    Q_PROPERTY(QString scanButtonLabel READ scanButtonLabel NOTIFY productsChanged)
    Q_PROPERTY(hv::ui::ScanningDialogModel *scanning READ scanningDialog NOTIFY dialogsChanged)
    Q_PROPERTY(hv::ui::UpdateRequiredDialogModel *updateRequired READ updateRequiredDialog NOTIFY dialogsChanged)
    Q_PROPERTY(hv::ui::InternalKeyDialogModel *internalKey READ internalKeyDialog NOTIFY dialogsChanged)
    Q_MOC_INCLUDE("ui/home/internal_key_dialog_model.h")
    Q_MOC_INCLUDE("ui/home/scanning_dialog_model.h")
    Q_MOC_INCLUDE("ui/home/update_required_dialog_model.h")
public:
    explicit HomePageModel(HomePageServices services, QObject *parent = nullptr);
    ~HomePageModel() override;

    QString versionLabel() const { return m_versionLabel; }
    bool internalMode() const { return m_services.internalMode; }
    bool hasProducts() const { return m_products.has_value(); }
    QVariantList products() const;
    // The port on which the last scan found the Basecam controller (or a controller in its
    // bootloader); empty before any such scan.
    QString controllerPort() const { return m_controllerPort; }
    const std::optional<QList<sapi::ProductCandidate>> &productCandidates() const { return m_products; }
    QString scanButtonLabel() const;
    int tapCount() const { return m_taps; }

    ScanningDialogModel *scanningDialog() const;
    UpdateRequiredDialogModel *updateRequiredDialog() const;
    InternalKeyDialogModel *internalKeyDialog() const;

    // The window drew its first frame: check for a newer version of the tool.
    Q_INVOKABLE void firstFrameDrawn();
    // The developer window's preview: a forced check that opens the dialog with live data.
    Q_INVOKABLE void previewUpdateDialog();
    Q_INVOKABLE void openScanningDialog();
    Q_INVOKABLE void tapVersion();
    Q_INVOKABLE void closeInternalKeyDialog();
    Q_INVOKABLE void openHelp();
    Q_INVOKABLE void connectProduct(int index);

signals:
    void productsChanged();
    void dialogsChanged();
    // "Connect" on a card; the product page is opened by whoever listens.
    void connectRequested(int index);

private:
    QCoro::Task<> checkForUpdate();
    QCoro::Task<> preview();
    void showUpdateRequired(const releases::AppUpdateInfo &info);
    void scanFinished(const QList<sapi::ProductCandidate> &products);

    HomePageServices m_services;
    QString m_versionLabel;
    int m_taps = 0;
    // The update check runs once per start, however many first-frame reports arrive.
    bool m_updateCheckStarted = false;
    std::optional<QList<sapi::ProductCandidate>> m_products;
    QString m_controllerPort;
    QPointer<ScanningDialogModel> m_scanning;
    QPointer<UpdateRequiredDialogModel> m_updateRequired;
    QPointer<InternalKeyDialogModel> m_internalKey;
};

} // namespace hv::ui
