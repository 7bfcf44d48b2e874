#pragma once

#include "sapi/product_grouping.h"
#include "ui/home/device_scanner.h"
#include "ui/shell/frame_waiter.h"

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace hv::ui {

class NotificationService;

// The scanning dialog: checklist, scanning, then either closing with the complete products
// found or showing troubleshooting advice. Deleting it while a scan runs drops the scan's result.
class ScanningDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool closable READ closable NOTIFY changed)
    Q_PROPERTY(QStringList checklist READ checklist CONSTANT)
    Q_PROPERTY(QStringList troubleshooting READ troubleshooting CONSTANT)
    // Ports on which a Basecam controller sits in its bootloader without firmware, and the line
    // that names each one ("... on /dev/ttyUSB1"); each is offered "Recover".
    Q_PROPERTY(QStringList bootloaderPorts READ bootloaderPorts NOTIFY changed)
    Q_PROPERTY(QStringList bootloaderTexts READ bootloaderTexts NOTIFY changed)
public:
    enum class Phase { Checklist, Scanning, NoResults };
    Q_ENUM(Phase)

    static inline const QString kBootloaderFound = QStringLiteral("Basecam controller in its bootloader (no firmware)");
    static inline const QString kUnexpectedError =
        QStringLiteral("An unexpected error occurred while scanning for devices.");

    ScanningDialogModel(std::shared_ptr<DeviceScanner> scanner, FrameWaiter waitForFrame,
                        NotificationService &notifications, QObject *parent = nullptr);

    // What the system tells of a port ("USB Serial Device, FTDI"), added to a port's text; the
    // system's own by default.
    void setPortDescriber(std::function<QString(const QString &)> describe) { m_describePort = std::move(describe); }

    Phase phase() const { return m_phase; }
    QString errorText() const { return m_errorText; }
    bool closable() const { return m_phase != Phase::Scanning; }
    static QStringList checklist();
    static QStringList troubleshooting();
    QStringList bootloaderPorts() const { return m_bootloaderPorts; }
    QStringList bootloaderTexts() const;

    // The one-line summary of a scan: its text and whether it is a warning.
    static std::pair<QString, bool> summary(qsizetype ports, qsizetype products);

    // When every scanned port failed to open for lack of permission: that, and the hint that fixes
    // it; else empty.
    static QString permissionHint(const QList<sapi::ScanResult> &results);

    // "Start Scan" and "Scan Again".
    Q_INVOKABLE void startScan();
    // Enter starts the scan in the checklist and does nothing elsewhere.
    Q_INVOKABLE void enterPressed();
    // The close icon: closes with no products (not while scanning).
    Q_INVOKABLE void close();
    // "Recover" beside a controller found in its bootloader: asks for the manual update dialog's
    // recovery of that port, then closes with no products.
    Q_INVOKABLE void recover(const QString &port);

signals:
    void changed();
    // The dialog is done; the products are empty when it was closed without a result.
    void finished(const QList<hv::sapi::ProductCandidate> &products);
    // "Recover": open the manual update dialog with the controller, this port and manual recovery.
    void recoverRequested(const QString &port);
    // A scan found a Basecam controller, or a controller in its bootloader, on `port`.
    void controllerFound(const QString &port);

private:
    QCoro::Task<> scan();
    void setPhase(Phase phase, const QString &errorText = {});

    std::shared_ptr<DeviceScanner> m_scanner;
    FrameWaiter m_waitForFrame;
    NotificationService &m_notifications;
    Phase m_phase = Phase::Checklist;
    QString m_errorText;
    QStringList m_bootloaderPorts;
    QStringList m_bootloaderDescriptions;
    std::function<QString(const QString &)> m_describePort;
};

} // namespace hv::ui
