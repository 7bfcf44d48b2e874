/*
 * Stands up simulated modules on ports and makes updators wired to them and to a repository that
 * reads a local mirror. A test builds the rig from port specs, publishes images into the mirror,
 * then fetches the manifest or asks for an updator. Afterwards it judges the run by the sink's
 * texts, the captured log lines and the record file of each port. The public terminals and
 * services are handed over when the updator is made, so a test that wants to alter them does so
 * before that call.
 */
#pragma once

// A product's modules from the simulator, in this process on real pseudo-terminals, with a
// file:// release mirror and a ProductUpdator pointed at both. The updator talks to the modules
// through the real serial port, SAPI client, flashers and release repository.

#include "support/async_test_support.h"

#include "devsim/simulated_port.h"
#include "mkfw/firmware_image_builder.h"
#include "services/notification_sink.h"
#include "support/release_mirror.h"
#include "releases/s3_release_repository.h"
#include "sapi/soft_power_cycle.h"
#include "services/logging_service.h"
#include "updator/product_updator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace hv::testing {

using namespace std::chrono_literals;

// Notifications as the command line would print them.
class RecordingSink : public services::NotificationSink {
public:
    void postError(const QString &message) override { errors << message; }
    void postWarning(const QString &message) override { warnings << message; }
    QStringList errors;
    QStringList warnings;
};

// Log lines of one logger from the moment of construction, as "LEVEL message".
class LogCapture {
public:
    // The logging service is shared by the whole process, so only the count of records already
    // there is kept. With 5 earlier records, lines() starts at index 5; this holds as long as
    // records are only appended.
    LogCapture() : m_start(services::LoggingService::instance().records().size()) {}
    QStringList lines(QLatin1StringView logger) const
    {
        QStringList out;
        const auto &records = services::LoggingService::instance().records();
        for (std::size_t i = m_start; i < records.size(); ++i)
            if (records[i].logger == logger)
                out << services::levelName(records[i].level) + QLatin1Char(' ') + records[i].message;
        return out;
    }

private:
    std::size_t m_start;
};

inline devsim::ModuleSpec module(int id, int major, int minor, int patch, int enumOrAxisId = 0)
{
    devsim::ModuleSpec m;
    m.rawId = id;
    m.major = major;
    m.minor = minor;
    m.patch = patch;
    m.enumOrAxisId = enumOrAxisId;
    return m;
}

inline devsim::PortSpec sapiPort(int projectId, QList<devsim::ModuleSpec> modules, devsim::PortFaults faults = {})
{
    devsim::PortSpec spec;
    spec.projectId = projectId;
    spec.modules = std::move(modules);
    spec.faults = faults;
    return spec;
}

class UpdatorRig {
public:
    explicit UpdatorRig(const QList<devsim::PortSpec> &ports)
    {
        // Qt's event processing needs an application object, so it exists before the first port is
        // made.
        ensureCoreApplication();
        for (int i = 0; i < ports.size(); ++i) {
            // The index given to the port is the one that log() later puts into the file name.
            // Holding ports by pointer keeps each at its address while the vector grows.
            m_ports.push_back(std::make_unique<devsim::SimulatedPort>(ports[i], i, m_record.path(), std::chrono::nanoseconds{0}));
            terminals.append(sapi::ScanResult{m_ports.back()->path(),
                                              registry::projectIdFromNumber(ports[i].projectId)});
        }
        repository = std::make_shared<releases::S3ReleaseRepository>(QUrl(mirror.fileUrl() + QStringLiteral("firmware/")),
                                                                      m_cache.path());
        environment.notifications = &sink;
        // The real soft power cycle, with waits a test can afford.
        environment.softPowerCycle = [](registry::SoftPowerCycle kind, QString port) -> QCoro::Task<> {
            const sapi::SoftPowerCycleWaits waits{50ms, 100ms, 50ms};
            // This lambda is no coroutine itself: it passes on the task of the chosen cycle. A
            // kind other than gimbal takes the controller's cycle.
            if (kind == registry::SoftPowerCycle::gimbal)
                return sapi::softPowerCycleGimbal(std::move(port), waits);
            return sapi::softPowerCycleController(std::move(port), waits);
        };
        // The lambda holds its own shared pointer, so the repository lives as long as the download
        // service does. Assigning another one to the member later does not redirect downloads.
        auto repo = repository;
        environment.download = [repo](releases::ManifestEntry entry, QString packageKey, registry::HalvorineProduct product) {
            return repo->download(entry.fileHash, entry.fileName, std::move(packageKey), product);
        };
    }

    std::unique_ptr<updator::ProductUpdator> makeUpdator(registry::HalvorineProduct product)
    {
        return std::make_unique<updator::ProductUpdator>(product, terminals, environment);
    }

    // Publishes a SAPI image for firmware `id` at `version` ("1.2.3") in package "pkg".
    void publish(registry::HalvorineProduct product, registry::HalvorineProjectIds id, int major, int minor, int patch,
                 registry::ImageLayout layout = registry::ImageLayout::main, qint64 size = 0)
    {
        mkfw::HalvorineImageSpec spec;
        spec.target = registry::projectIdNumber(id);
        spec.major = major;
        spec.minor = minor;
        spec.patch = patch;
        spec.layout = layout;
        spec.size = size;
        spec.seed = quint32(spec.target);
        const QString version = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
        // Package and product key must match what manifest() asks for, or the image is not found
        // there. Version 1.2.3 gives a file name ending in "_1.2.3.bin", so two versions of one
        // firmware lie side by side.
        mirror.addFirmware(registry::productRegistrationFor(product).key, QStringLiteral("pkg"), spec.target, version,
                           QStringLiteral("fw_%1_%2.bin").arg(spec.target).arg(version),
                           mkfw::buildHalvorineImage(spec));
    }

    releases::PackageManifest manifest(registry::HalvorineProduct product)
    {
        return runAsync(repository->fetchManifest(product, QStringLiteral("pkg")));
    }

    QString log(int port) const
    {
        QFile file(QDir(m_record.path()).filePath(QStringLiteral("port%1.log").arg(port)));
        // Read afresh on each call. A file that cannot be opened gives an empty text, which
        // lines() turns into no matches.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QStringList lines(int port, const QString &text) const { return log(port).split(QLatin1Char('\n')).filter(text); }
    // Waits (with a deadline) until the port's record shows as many closes as opens.
    bool portClosed(int port, std::chrono::milliseconds patience = 2s) const
    {
        QDeadlineTimer deadline(patience);
        for (;;) {
            const auto opens = lines(port, QStringLiteral("port opened")).size();
            const auto closes = lines(port, QStringLiteral("port closed")).size();
            // Equal counts include none at all, so a port that was never opened passes at once.
            // Two opens and one close keep the loop waiting.
            if (opens == closes)
                return true;
            // Tested after the counts, so even a patience of zero gets one look at the record.
            if (deadline.hasExpired())
                return false;
            spinFor(10ms);
        }
    }

    QList<sapi::ScanResult> terminals;
    updator::ProductUpdatorServices environment;
    RecordingSink sink;
    ReleaseMirror mirror;
    std::shared_ptr<releases::S3ReleaseRepository> repository;

private:
    // Members are destroyed in reverse order: the ports, declared last, go before the folders they
    // were given are removed.
    QTemporaryDir m_record;
    QTemporaryDir m_cache;
    std::vector<std::unique_ptr<devsim::SimulatedPort>> m_ports;
};

} // namespace hv::testing
