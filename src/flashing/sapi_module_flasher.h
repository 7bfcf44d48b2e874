#pragma once

#include "flashing/flasher.h"
#include "services/logger.h"
#include "flashing/segment_plan.h"
#include "registry/target_registration.h"
#include "sapi/download_response.h"
#include "serial/serial_helpers.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace hv::sapi {
class SapiClient;
}

namespace hv::flashing {

class FlashStop;

// Writes an image into a Halvorine module over its SAPI link: validates it against the module's
// layout, cuts it into sectors and segments, optionally erases with the first segment, streams
// the segments in bursts with acknowledgement waits, and activates the new image. Aborts the
// module's download when transmission or activation fails. A cancel or a broken port ends any
// wait at once. Logger HalvorineFlasher.
class SapiModuleFlasher : public Flasher {
    Q_OBJECT
public:
    // `opener` is the seam for tests; the default opens a real port at 921600 8N1.
    SapiModuleFlasher(QString portName, registry::SapiFlasherSettings settings,
                      serial::PortOpener opener = serial::openHalvorinePort, QObject *parent = nullptr);

    QCoro::Task<> flash(firmware::FirmwareImage image, registry::HalvorineProjectIds projectId) override;
    void cancel() override;

    const QString &portName() const { return m_portName; }
    const registry::SapiFlasherSettings &settings() const { return m_settings; }

private:
    services::LabelledLogger log() const;
    bool implicitErase() const { return m_settings.eraseTimeout.count() > 0; }
    void report(FlashStage stage, std::optional<double> fraction = std::nullopt);
    std::vector<SectorPlan> plan(const firmware::FirmwareImage &image);
    void sendSegment(sapi::SapiClient &client, const SectorPlan &sector, const SegmentSpan &span,
                     std::uint8_t target) const;
    QCoro::Task<> eraseWithFirstSegment(sapi::SapiClient &client, const SectorPlan &sector, SegmentSpan span,
                                        std::uint8_t target);
    QCoro::Task<> transmit(sapi::SapiClient &client, const std::vector<SectorPlan> &sectors, std::uint8_t target);
    QCoro::Task<> activate(sapi::SapiClient &client, std::uint32_t imageLength, std::uint8_t target);
    void sendAbort(sapi::SapiClient &client, std::uint8_t target, const std::exception_ptr &failure) const;

    QString m_portName;
    registry::SapiFlasherSettings m_settings;
    serial::PortOpener m_opener;
    bool m_cancelled = false;
    // The running flash's stop; null between flashes.
    QPointer<FlashStop> m_stop;
    qint64 m_totalSize = 0;
    qint64 m_bytesWritten = 0;
    std::optional<double> m_lastValue;
    std::optional<double> m_lastEraseFraction;
};

} // namespace hv::flashing
