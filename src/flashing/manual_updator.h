#pragma once

#include "firmware/firmware_image.h"
#include "flashing/flasher.h"
#include "flashing/manual_flash_result.h"
#include "registry/product_registration.h"
#include "registry/project_ids.h"
#include "releases/package_manifest.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace hv::releases {
class S3ReleaseRepository;
}

namespace hv::flashing {

// Flashes one image into one module on one port, outside a product-wide update: picks the
// target's flasher (or the caller's), relays its progress, lets the user cancel, and reports a
// plain outcome. One flash at a time. Logger ManualUpdator.
class ManualUpdator : public QObject {
    Q_OBJECT
public:
    explicit ManualUpdator(QObject *parent = nullptr);
    ~ManualUpdator() override;

    // Flashes an image already loaded. Never throws: every failure comes back as a result.
    QCoro::Task<ManualFlashResult> flashFile(firmware::FirmwareImage image, QString portName,
                                             registry::HalvorineProjectIds projectId,
                                             std::optional<FlasherFactory> factory = std::nullopt);

    // Downloads the entry's file of a published release through the verified cache, loads it and
    // flashes it. Never throws. Without a repository, one for this run's release storage is made.
    QCoro::Task<ManualFlashResult> flashRelease(std::optional<FlasherFactory> factory, releases::ManifestEntry entry,
                                                QString packageKey, registry::HalvorineProduct product, QString portName,
                                                registry::HalvorineProjectIds projectId,
                                                std::shared_ptr<releases::S3ReleaseRepository> repository = nullptr);

    // Asks the running flash to stop at its next check; does nothing when idle.
    void cancel();

    bool isFlashing() const { return m_inProgress; }

signals:
    // The progress of whatever flash is running, in the order its flasher reported it.
    void progress(hv::flashing::FlashProgress progress);
    // A prescribed wait of the running flash has started (a controller restarting into its bootloader).
    void waiting(hv::services::PrescribedWait wait);

private:
    QCoro::Task<ManualFlashResult> run(firmware::FirmwareImage image, QString portName,
                                       registry::HalvorineProjectIds projectId, FlasherFactory factory);

    bool m_inProgress = false;
    QPointer<Flasher> m_current;
};

} // namespace hv::flashing
