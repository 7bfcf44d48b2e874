/*
 * Maintains the table of modules for one connected product, fed from two sides: the versions read
 * over the primary port and the versions a release manifest offers. connectToProduct() and
 * hardRefresh() both end in refresh(), which queries the device and hands the report to
 * applyReport(); hydrate() fills in the offered side. Either side recomputes every status from
 * both versions before the rows are sent, so they may arrive in either order. Ports are recorded
 * at the first connect, ahead of any power cycle, as the reference for later identity checks.
 */
#include "updator/product_updator.h"

#include "flashing/flasher_factory.h"
#include "services/notification_sink.h"
#include "releases/s3_release_repository.h"
#include "sapi/firmware_version_report.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_requests.h"
#include "sapi/soft_power_cycle.h"
#include "services/error.h"
#include "services/logger_names.h"

#include <QStringList>

#include <stdexcept>

namespace hv::updator {

using registry::HalvorineProjectIds;
using registry::projectIdName;

namespace {

// Replaces the empty entries and leaves the others alone, so a caller can supply just a few. The
// power cycle is not filled in here because its default emits a signal of the updator; the
// constructor adds it.
ProductUpdatorServices withDefaults(ProductUpdatorServices env)
{
    if (!env.openPort)
        env.openPort = serial::openHalvorinePort;
    if (!env.createFlasher)
        env.createFlasher = [](const registry::TargetRegistration &target, const QString &port) {
            return flashing::createFlasher(target, port);
        };
    if (!env.portIdentity)
        env.portIdentity = serial::portIdentity;
    // Copies the opener and the timeouts as they are now, so openPort has to be filled in before
    // this. An opener supplied by the caller is thereby used for identify requests as well.
    if (!env.identify)
        env.identify = [opener = env.openPort, identifyTimeout = env.identifyTimeout,
                        boardInfoTimeout = env.boardInfoTimeout](QString port, bool basecam) {
            return identifyOnPort(std::move(port), basecam, opener, identifyTimeout, boardInfoTimeout);
        };
    if (!env.download) {
        // One repository (and so one cache folder) for every download of this updator, made on
        // the first download so that an updator that never runs opens no network access.
        auto repository = std::make_shared<std::shared_ptr<releases::S3ReleaseRepository>>();
        // The captured pointer leads to a shared slot, not to the repository itself, so copies of
        // this function find the repository that one of them created.
        env.download = [repository](releases::ManifestEntry entry, QString packageKey,
                                    registry::HalvorineProduct product) {
            if (!*repository)
                *repository = std::make_shared<releases::S3ReleaseRepository>();
            return (*repository)->download(entry.fileHash, entry.fileName, std::move(packageKey), product);
        };
    }
    return env;
}

bool isWheelRow(HalvorineProjectIds id) { return registry::isEnumeratedWheel(id); }
} // namespace

services::LabelledLogger ProductUpdator::log() const { return {services::logger(services::LoggerName::productUpdator), m_logLabel}; }

ProductUpdator::ProductUpdator(registry::HalvorineProduct product, QList<sapi::ScanResult> terminals,
                               ProductUpdatorServices environment, QObject *parent)
    : QObject(parent), m_product(product), m_terminals(std::move(terminals)), m_env(withDefaults(std::move(environment)))
{
    if (!m_env.softPowerCycle)
        m_env.softPowerCycle = [self = QPointer<ProductUpdator>(this)](registry::SoftPowerCycle kind, QString port) {
            return sapi::runSoftPowerCycle(kind, std::move(port), [self](services::PrescribedWait wait) {
                if (self)
                    emit self->waitStarted(wait);
            });
        };
    const registry::ProductRegistration &registration = registry::productRegistrationFor(product);
    for (const sapi::ScanResult &terminal : m_terminals) {
        // If several terminals carry the primary id, the first in scan order is used.
        if (terminal.projectId == registration.primaryTerminal) {
            m_primaryPort = terminal.port;
            break;
        }
    }
    // A default QString is null, which here means that the loop found no match.
    if (m_primaryPort.isNull())
        throw hv::Error(QStringLiteral("No %1 comport found among connected devices.")
                            .arg(projectIdName(registration.primaryTerminal)));
    for (const registry::ProductTarget &productTarget : registration.targets) {
        // A module without a registration fails the construction, rather than leaving the product
        // with a row missing.
        const registry::TargetRegistration *target = registry::targetRegistrationFor(productTarget.projectId);
        if (!target)
            throw hv::ArgumentError(QStringLiteral("No TargetRegistration found for %1").arg(projectIdName(productTarget.projectId)));
        DeviceRow row;
        // The row carries two ids: deviceId is matched against version reports in applyReport(),
        // while target.projectId names the firmware and is matched against the manifest in
        // hydrate(). Mixing them up would assign versions to the wrong rows.
        row.deviceId = productTarget.projectId;
        row.target = *target;
        row.required = productTarget.required;
        m_rows.append(row);
    }
    sendRows();
}

ProductUpdator::~ProductUpdator() = default;

std::chrono::milliseconds ProductUpdator::restartLength() const
{
    return sapi::softPowerCycleLength(registry::productRegistrationFor(m_product).softPowerCycle);
}

void ProductUpdator::recordPortsOnce()
{
    // A second connect keeps the first record. Reading again would accept a device swapped in the
    // meantime as the original one.
    if (m_portsRecorded)
        return;
    m_portsRecorded = true;
    m_portRecords = recordPorts(m_terminals, m_env.portIdentity);
    for (const PortRecord &record : std::as_const(m_portRecords))
        log().info(QStringLiteral("Port %1 at connect: %2, answering as %3")
                       .arg(record.port, record.system ? record.system->describe() : QStringLiteral("no system identity"),
                            record.projectId ? projectIdName(*record.projectId) : QStringLiteral("nothing")));
}

QCoro::Task<> ProductUpdator::connectToProduct()
{
    // Must come before the onConnect action, so that the record describes the ports as they were
    // found and not as a power cycle left them.
    recordPortsOnce();
    const registry::ProductRegistration &registration = registry::productRegistrationFor(m_product);
    // A product with no such action goes straight to the version query.
    if (registration.onConnect) {
        log().info(QStringLiteral("Running onConnect for %1 on %2").arg(registry::productName(m_product), m_primaryPort));
        co_await m_env.softPowerCycle(*registration.onConnect, m_primaryPort);
    }
    co_await refresh();
}

QCoro::Task<VersionReport> ProductUpdator::fetchVersions()
{
    log().info(QStringLiteral("Fetching firmware versions from device on port %1").arg(m_primaryPort));
    // Closes the client and the port on every path, a failure included.
    std::unique_ptr<sapi::SapiConnection> connection = sapi::SapiConnection::openSapi(m_primaryPort, m_env.openPort);
    const auto report = co_await sapi::requestFirmwareVersions(connection->channel(), false, m_env.versionTimeout);
    connection->close();
    log().info(QStringLiteral("Received firmware versions response with %1 entries").arg(report->entries().size()));
    VersionReport versions;
    for (const sapi::FirmwareVersionEntry &entry : report->entries()) {
        // The report carries raw ids, which are translated to project ids so that rows can be
        // looked up by them.
        const HalvorineProjectIds mapped = sapi::projectIdForReportEntry(entry);
        const QString version = entry.versionText();
        log().fine(QStringLiteral("Firmware version query result: rawId=%1, mappedId=%2, version=%3, msgVersion=%4, "
                                  "enumOrAxisId=%5")
                       .arg(QString::number(entry.rawId), projectIdName(mapped), version,
                            QString::number(entry.msgVersion), QString::number(entry.enumOrAxisId)));
        // Entries with no known project are logged above but not returned. If two entries map to
        // the same id, the later one replaces the earlier.
        if (mapped != HalvorineProjectIds::INVALID_PROJECT)
            versions.insert(mapped, version);
    }
    co_return versions;
}

QCoro::Task<> ProductUpdator::refresh()
{
    QPointer<ProductUpdator> self(this);
    // If the query throws, applyReport() is not reached and the rows keep their former versions
    // and statuses.
    VersionReport report = co_await fetchVersions();
    if (!self)
        co_return;
    applyReport(std::move(report));
}

void ProductUpdator::applyReport(VersionReport report)
{
    // Reset for each report, so the flag describes the latest one and not an earlier set of
    // wheels.
    m_legacyWheels = false;
    // Wheels report either under one shared id or under an id each. The two flags separate the
    // shared form, the enumerated form and a mix of both.
    const bool shared = report.contains(HalvorineProjectIds::WHEELS_ID);
    bool enumerated = false;
    for (auto it = report.cbegin(); it != report.cend(); ++it)
        enumerated = enumerated || isWheelRow(it.key());
    // In a mix the shared version can't be tied to particular wheels, so it is not copied to any
    // row; a wheel that didn't report under its own id ends up disconnected.
    if (shared && enumerated) {
        log().warning(QStringLiteral(
            "Mixed wheel firmware report detected: shared WHEELS_ID is present alongside enumerated wheel ids."));
        // The log gets the warning in any case, the user only if this product has wheel rows.
        const bool wheelRows =
            std::any_of(m_rows.cbegin(), m_rows.cend(), [](const DeviceRow &row) { return isWheelRow(row.deviceId); });
        if (wheelRows)
            notifyWarning(QStringLiteral(
                "Detected mixed wheel firmware during refresh. Wheel updates may require manual isolation."));
    } else if (shared) {
        m_legacyWheels = true;
        const QString version = report.value(HalvorineProjectIds::WHEELS_ID);
        // A report with only WHEELS_ID at "1.4.0" gives each enumerated wheel row "1.4.0". Without
        // this the lookup below would find nothing for them and mark them disconnected. The report
        // is this method's own copy, so the caller's stays unchanged.
        for (const DeviceRow &row : std::as_const(m_rows))
            if (isWheelRow(row.deviceId))
                report.insert(row.deviceId, version);
        log().info(QStringLiteral("Legacy wheels detected \u2013 fanned out version %1 to enumerated wheel rows").arg(version));
    }
    for (DeviceRow &row : m_rows) {
        const auto found = report.constFind(row.deviceId);
        if (found == report.cend()) {
            log().info(QStringLiteral("No firmware version reported for deviceId=%1, firmwareId=%2, name=%3")
                           .arg(projectIdName(row.deviceId), projectIdName(row.target.projectId), row.target.name));
            // The old version is cleared, not kept, so a module that stopped reporting becomes
            // disconnected instead of showing a stale version.
            row.currentVersion.reset();
            row.error = QStringLiteral("No firmware version reported");
        } else {
            row.currentVersion = *found;
            // This clears the error even for a reported "0.0.0", although the status rule still
            // treats that module as disconnected.
            row.error.reset();
        }
    }
    // Has to precede both the signal and the list of missing modules, since each reads the status.
    recomputeStatuses();
    sendRows();
    QStringList missing;
    // Optional modules may be absent without a warning. A required one that reported a zero
    // version is listed too, because the test is on the status and not on the report.
    for (const DeviceRow &row : std::as_const(m_rows))
        if (row.required && row.status == DeviceStatus::disconnected)
            missing.append(QStringLiteral("deviceId=%1, firmwareId=%2, name=%3")
                               .arg(projectIdName(row.deviceId), projectIdName(row.target.projectId), row.target.name));
    if (!missing.isEmpty())
        log().warning(QStringLiteral("Required devices missing from FW report: ") + missing.join(QStringLiteral("; ")));
}

void ProductUpdator::hydrate(const releases::PackageManifest &manifest)
{
    log().info(QStringLiteral("Hydrating available firmware from manifest. Len: %1").arg(manifest.size()));
    for (const auto &[firmwareId, entry] : manifest) {
        log().info(QStringLiteral("Processing manifest entry: firmwareId=%1, version=%2")
                       .arg(projectIdName(firmwareId), entry.versionNumber));
        bool matched = false;
        // The search goes on after a match because several rows can share one firmware: if two
        // rows have the same target, both receive the version.
        for (DeviceRow &row : m_rows) {
            if (row.target.projectId != firmwareId)
                continue;
            matched = true;
            log().info(QStringLiteral("Matched firmwareId=%1 -> deviceId=%2, name=%3")
                           .arg(projectIdName(firmwareId), projectIdName(row.deviceId), row.target.name));
            row.availableVersion = entry.versionNumber;
        }
        if (!matched)
            log().warning(QStringLiteral("No match for firmwareId=%1. This means we put a firmware in this package that "
                                         "is not needed by any device in this product.")
                              .arg(projectIdName(firmwareId)));
    }
    // A row at "1.2" with nothing offered is pending; once the manifest brings "1.3" it becomes
    // ready for update.
    recomputeStatuses();
    sendRows();
}

QCoro::Task<> ProductUpdator::hardRefresh()
{
    // A power cycle on a port another device may hold now would reach that device.
    if (m_disconnection)
        throw hv::Error(*m_disconnection);
    log().info(QStringLiteral("Hard refresh: running soft power cycle on %1").arg(m_primaryPort));
    // Turns null if the updator is destroyed during the power cycle, and the method then ends
    // before it would call refresh() on it.
    QPointer<ProductUpdator> self(this);
    co_await m_env.softPowerCycle(registry::productRegistrationFor(m_product).softPowerCycle, m_primaryPort);
    if (!self)
        co_return;
    // Queried only after the cycle has finished, so the rows show what the modules report after
    // their restart.
    co_await refresh();
}

void ProductUpdator::recomputeStatuses()
{
    // Rebuilt from the two stored versions with no regard to the former status. If a manifest is
    // applied before the first report, the rows read disconnected until the device has been
    // queried.
    for (DeviceRow &row : m_rows)
        row.status = deviceStatusFor(row.currentVersion, row.availableVersion);
}

void ProductUpdator::sendRows() { emit devicesChanged(m_rows); }

void ProductUpdator::notifyWarning(const QString &message)
{
    // The sink is optional; without one the message is dropped.
    if (m_env.notifications)
        m_env.notifications->postWarning(message);
}

} // namespace hv::updator
