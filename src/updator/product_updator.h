#pragma once

#include "flashing/flasher.h"
#include "registry/product_registration.h"
#include "registry/target_registration.h"
#include "releases/package_manifest.h"
#include "sapi/com_scanner.h"
#include "serial/serial_helpers.h"
#include "services/logger.h"
#include "services/precise_wait.h"
#include "updator/device_row.h"
#include "updator/product_identity.h"
#include "updator/update_planning.h"
#include "updator/update_run_event.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace hv::services {
class NotificationSink;
}

namespace hv::updator {

// What a version query found: module id to version text.
using VersionReport = QMap<registry::HalvorineProjectIds, QString>;

// The outside world of an updator; tests replace parts of it.
struct ProductUpdatorServices {
    serial::PortOpener openPort = serial::openHalvorinePort;
    std::function<QCoro::Task<>(registry::SoftPowerCycle, QString)> softPowerCycle;
    std::function<std::unique_ptr<flashing::Flasher>(const registry::TargetRegistration &, const QString &)> createFlasher;
    // Fetches a manifest entry's file through the verified cache; returns its local path.
    std::function<QCoro::Task<QString>(releases::ManifestEntry, QString packageKey, registry::HalvorineProduct)> download;
    // What the system tells of a port, and one identify request on it: before each module and
    // each retry the device must be the one found at connect.
    PortIdentityReader portIdentity;
    IdentifyRequest identify; // default: identifyOnPort through openPort
    std::chrono::milliseconds versionTimeout{1000};
    std::chrono::milliseconds identifyTimeout{1000};
    std::chrono::milliseconds boardInfoTimeout{750};
    std::chrono::milliseconds attemptPause{1000};
    std::chrono::milliseconds modulePause{3000};
    // Where warnings for the user go; may be null.
    services::NotificationSink *notifications = nullptr;
};

// One connected product: a row per module of its registration, the versions the modules report,
// the versions the selected release offers, the recoveries its registration names, and the update
// run that flashes its modules one after another. Logger ProductUpdator.
class ProductUpdator : public QObject {
    Q_OBJECT
public:
    // Throws hv::Error "No {primary} comport found among connected devices." when no terminal is
    // the product's primary one, and hv::ArgumentError for a target without registration.
    ProductUpdator(registry::HalvorineProduct product, QList<sapi::ScanResult> terminals,
                   ProductUpdatorServices environment = {}, QObject *parent = nullptr);
    ~ProductUpdator() override;

    registry::HalvorineProduct product() const { return m_product; }
    const DeviceRows &rows() const { return m_rows; }
    const QString &primaryPort() const { return m_primaryPort; }
    const QList<sapi::ScanResult> &terminals() const { return m_terminals; }
    bool legacyWheels() const { return m_legacyWheels; }
    bool abortRequested() const { return m_abortRequested; }
    // Set once a run found the product gone or another device on one of its ports ("The product
    // was disconnected from {port}", "Another device now answers on {port}; stopping so that it is
    // not flashed"). From then on nothing more is written through this updator: a run marks every
    // module "not updated (disconnected)" at once and a hard refresh fails.
    const std::optional<QString> &disconnection() const { return m_disconnection; }

    // Records what the system tells of each port, then the registration's onConnect action (if
    // any) on the primary port, then a refresh.
    QCoro::Task<> connectToProduct();
    QCoro::Task<VersionReport> fetchVersions();
    QCoro::Task<> refresh();
    // Applies a version report to the rows (the refresh without the query).
    void applyReport(VersionReport report);
    void hydrate(const releases::PackageManifest &manifest);
    // The registration's soft power cycle on the primary port, then a refresh.
    QCoro::Task<> hardRefresh();

    // Flashes the modules of `rows` (see planUpdates) with the manifest's firmware. Fails only for
    // a download failure or an unexpected error.
    QCoro::Task<> run(DeviceRows rows, bool advanced, releases::PackageManifest manifest, QString packageKey);
    // Carries out `plan` as it stands (the plan a user confirmed), with the package's firmware.
    QCoro::Task<> run(UpdatePlan plan, QString packageKey);
    // Stops the run at its next safe point, cancels the running flash attempt and answers a
    // waiting prompt.
    void abort();
    // Answers the prompt the run is waiting for (also what UserPromptEvent::proceed does).
    void proceedAfterPrompt();
    // The prescribed waits of a run, for an estimate of the time left: the pause before each
    // module after the first, and the restart (the registration's soft power cycle) after the run.
    std::chrono::milliseconds modulePause() const { return m_env.modulePause; }
    std::chrono::milliseconds restartLength() const;
    // Names this product in every log line of the updator, for a bench running several at once.
    void setLogLabel(const QString &label) { m_logLabel = label; }

signals:
    // Every row, in registry order, after every change.
    void devicesChanged(const hv::updator::DeviceRows &rows);
    void runEvent(const hv::updator::UpdateRunEvent &event);
    // Each progress item of a running flash attempt.
    void flashProgress(hv::registry::HalvorineProjectIds deviceId, hv::flashing::FlashProgress progress);
    void promptAnswered();
    // A prescribed wait has started: the pause before the next module or attempt, a wait inside a
    // module's flash, a wait of the restart (hard refresh, connect).
    void waitStarted(hv::services::PrescribedWait wait);

private:
    struct AttemptOutcome;
    services::LabelledLogger log() const;
    void recomputeStatuses();
    void sendRows();
    void sendProgress(const QList<DeviceUpdateProgress> &progress);
    void notifyWarning(const QString &message);
    QCoro::Task<> downloadAll(QList<PlannedUpdate> *planned, QString packageKey);
    QCoro::Task<> flashModule(PlannedUpdate planned, int index, QList<DeviceUpdateProgress> *progress);
    registry::HalvorineProjectIds flashIdFor(registry::HalvorineProjectIds deviceId);
    QString controllerRecoveryCommand(const PlannedUpdate &planned) const;
    QCoro::Task<> waitForPrompt(QString message);
    // Whether the device on the port is still the one recorded at connect; sets the disconnection
    // when it is gone or another one.
    QCoro::Task<PortVerdict> confirmSameDevice(QString port);
    void endAsDisconnected(const QString &line, const QString &detail);
    void recordPortsOnce();

    registry::HalvorineProduct m_product;
    QList<sapi::ScanResult> m_terminals;
    ProductUpdatorServices m_env;
    QString m_primaryPort;
    DeviceRows m_rows;
    bool m_abortRequested = false;
    bool m_legacyWheels = false;
    bool m_promptAnswered = true;
    QString m_packageKey; // of the running update, for the recovery command of a failed controller
    QPointer<flashing::Flasher> m_currentFlasher;
    // The pauses between attempts and between modules of the running run (it lives in the run,
    // so an updator destroyed during a pause lets the run end); an abort cuts them short.
    QPointer<services::PreciseWait> m_pause;
    QString m_logLabel;
    QList<PortRecord> m_portRecords;
    bool m_portsRecorded = false;
    std::optional<QString> m_disconnection;
};

} // namespace hv::updator
