/*
 * Runs one scan at a time over the serial ports and ends it either with the complete products in
 * finished or in the NoResults phase with advice. startScan launches the scan() coroutine, which
 * waits for a frame, asks the scanner, groups and reports the results, and setPhase publishes
 * every phase change through changed. The phase gates the user's actions: closing is refused
 * during a scan, and recovery is accepted only after a scan without products. The dialog may
 * vanish while the coroutine is suspended, so scan() holds what it needs in locals.
 */
#include "ui/home/scanning_dialog_model.h"

#include "registry/product_registration.h"
#include "serial/port_identity.h"
#include "services/logger_names.h"
#include "ui/shell/notification_service.h"

#include <QPointer>

namespace hv::ui {

using services::LoggerName::scanningDialog;

ScanningDialogModel::ScanningDialogModel(std::shared_ptr<DeviceScanner> scanner, FrameWaiter waitForFrame,
                                         NotificationService &notifications, QObject *parent)
    : QObject(parent), m_scanner(std::move(scanner)), m_waitForFrame(std::move(waitForFrame)),
      m_notifications(notifications), m_describePort(&serial::portDescription)
{
}

QStringList ScanningDialogModel::checklist()
{
    return {QStringLiteral("Device is plugged into USB"), QStringLiteral("Device is connected to a power source"),
            QStringLiteral("Device is powered on")};
}

QStringList ScanningDialogModel::troubleshooting()
{
    return {QStringLiteral("Ensure the device connected to a power source AND powered on"),
            QStringLiteral("Disconnect and reconnect USB"), QStringLiteral("Remove power, then reapply power"),
            QStringLiteral("Try a different USB port or cable - preferably a USB A to USB C cable"),
            QStringLiteral("Restart the application")};
}

std::pair<QString, bool> ScanningDialogModel::summary(qsizetype ports, qsizetype products)
{
    // Only exactly one drops the plural, so summary(1, 0) gives "Detected 1 port, Found 0
    // products" and true for the warning.
    const auto s = [](qsizetype n) { return n == 1 ? QString() : QStringLiteral("s"); };
    return {QStringLiteral("Detected %1 port%2, Found %3 product%4").arg(ports).arg(s(ports)).arg(products).arg(s(products)),
            products == 0};
}

QString ScanningDialogModel::permissionHint(const QList<sapi::ScanResult> &results)
{
    // An empty list would pass the loop below unchallenged, and first() needs at least one
    // element.
    if (results.isEmpty())
        return {};
    // A single port that opened, or failed for another reason, is enough to return no hint.
    for (const sapi::ScanResult &result : results)
        if (!result.openFailure || result.openFailure->problem != serial::PortOpenProblem::permissionDenied)
            return {};
    // The loop has proved that each result carries an openFailure, so it can be read unchecked;
    // the first port's hint stands for them all.
    const QString hint = results.first().openFailure->hint;
    QString text = QStringLiteral("No serial port could be opened: this account lacks the permission.");
    if (!hint.isEmpty())
        text += QLatin1Char(' ') + hint;
    return text;
}

QStringList ScanningDialogModel::bootloaderTexts() const
{
    QStringList texts;
    for (qsizetype i = 0; i < m_bootloaderPorts.size(); ++i) {
        // value() yields an empty string where no description exists at this index, and the dash
        // is then left out.
        const QString description = m_bootloaderDescriptions.value(i);
        texts << QStringLiteral("%1 on %2").arg(kBootloaderFound, m_bootloaderPorts[i])
                     + (description.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + description);
    }
    return texts;
}

void ScanningDialogModel::recover(const QString &port)
{
    // Only a port from the last scan's bootloader list is accepted. The request is emitted before
    // finished, on which the owner may drop the dialog.
    if (m_phase != Phase::NoResults || !m_bootloaderPorts.contains(port))
        return;
    emit recoverRequested(port);
    emit finished({});
}

void ScanningDialogModel::startScan()
{
    if (m_phase == Phase::Scanning)
        return;
    // The task is not awaited: the coroutine runs at once up to its first suspension, so the phase
    // is already Scanning when this returns.
    scan();
}

void ScanningDialogModel::enterPressed()
{
    if (m_phase == Phase::Checklist)
        startScan();
}

void ScanningDialogModel::close()
{
    if (closable())
        emit finished({});
}

void ScanningDialogModel::setPhase(Phase phase, const QString &errorText)
{
    // Both fields are set before the signal so that listeners read a matching pair; the default
    // empty text clears an earlier error.
    m_phase = phase;
    m_errorText = errorText;
    emit changed();
}

QCoro::Task<> ScanningDialogModel::scan()
{
    // Every resumption checks the dialog still exists: its owner may close it during the scan.
    QPointer<ScanningDialogModel> self(this);
    // The copy keeps the scanner alive after the dialog is gone, and it is used below before self
    // is checked again. The notification service is held by reference and must outlive the scan.
    const std::shared_ptr<DeviceScanner> scanner = m_scanner;
    NotificationService &notifications = m_notifications;
    m_bootloaderPorts.clear();
    setPhase(Phase::Scanning);
    if (m_waitForFrame)
        co_await m_waitForFrame();
    if (!self)
        co_return;
    try {
        const QList<sapi::ScanResult> results = co_await scanner->scanAllPorts();
        QList<sapi::ProductCandidate> complete;
        for (const sapi::ProductCandidate &candidate : scanner->groupIntoProducts(results)) {
            // A candidate counts only with one result per registered terminal: with three
            // terminals and two results it is left out.
            if (candidate.results.size() == registry::productRegistrationFor(candidate.product).terminals.size())
                complete << candidate;
        }
        if (!self)
            co_return;
        const auto [text, isWarning] = summary(results.size(), complete.size());
        if (isWarning)
            notifications.warn(text);
        else
            notifications.info(text);
        // No port could be opened for lack of permission: "no devices" would hide the cause.
        const QString denied = permissionHint(results);
        if (!denied.isEmpty())
            notifications.error(denied);
        QStringList bootloaders;
        for (const sapi::ScanResult &result : results)
            if (result.bootloader)
                bootloaders << result.port;
        for (const sapi::ScanResult &result : results) {
            // The break limits controllerFound to the first matching port of a scan, while the
            // bootloader list above collects them all.
            if (result.bootloader || result.projectId == registry::HalvorineProjectIds::BC_MCU_ID) {
                emit controllerFound(result.port);
                break;
            }
        }
        // A handler of controllerFound may have deleted the dialog, so it is checked once more
        // before members are used.
        if (!self)
            co_return;
        // Closing with the products would leave the controller unmentioned: it is said either way.
        for (const QString &port : std::as_const(bootloaders))
            notifications.warn(QStringLiteral("%1 on %2").arg(kBootloaderFound, port));
        if (!complete.isEmpty()) {
            emit finished(complete);
        } else {
            // Ports and descriptions share their indexes, and both are filled before setPhase
            // announces them.
            m_bootloaderPorts = bootloaders;
            m_bootloaderDescriptions.clear();
            for (const QString &port : std::as_const(bootloaders))
                m_bootloaderDescriptions << (m_describePort ? m_describePort(port) : QString());
            setPhase(Phase::NoResults, denied);
        }
    } catch (const std::exception &e) {
        // The failure is logged even when the dialog is gone; an open dialog lands in NoResults,
        // from where a new scan can start.
        services::logger(scanningDialog).warning(QStringLiteral("Error during scan: %1").arg(services::errorText(e)));
        if (self)
            setPhase(Phase::NoResults, kUnexpectedError);
    }
}

} // namespace hv::ui
