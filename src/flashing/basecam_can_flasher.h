#pragma once

#include "flashing/flasher.h"
#include "services/logger.h"
#include "registry/basecam_device_id.h"
#include "serial/serial_helpers.h"

#include <QString>

#include <chrono>

namespace hv::sapi {
class SapiMessageChannel;
}

namespace hv::flashing {

// The port and waits of the CAN flasher; the defaults are the real ones, tests shorten them.
struct BasecamCanServices {
    serial::PortOpener opener = serial::openBasecamPort;
    std::chrono::milliseconds boardInfoTimeout{2000};
    std::chrono::milliseconds startTimeout{3000};
    std::chrono::milliseconds repeatedStartTimeout{1000};
    std::chrono::milliseconds writeTimeout{2000};
    std::chrono::milliseconds finishTimeout{5000};
    // The gpsImu module takes a second start better after a pause.
    std::chrono::milliseconds beforeRepeatedStart{2000};
};

// Flashes a module on the Basecam controller's CAN bus through the controller's port: FLASH_START
// with the image length, 128-byte FLASH_WRITE blocks each with its CRC-32, FLASH_FINISH with the
// image's CRC-32. Logger BasecamCanFlasher.
class BasecamCanFlasher : public Flasher {
    Q_OBJECT
public:
    static constexpr int kBlockSize = 128;
    static constexpr int kRepeatedStarts = 10;

    explicit BasecamCanFlasher(QString portName, BasecamCanServices services = {}, QObject *parent = nullptr);

    QCoro::Task<> flash(firmware::FirmwareImage image, registry::HalvorineProjectIds projectId) override;
    void cancel() override { m_cancelled = true; }

    const QString &portName() const { return m_portName; }

private:
    services::LabelledLogger log() const;
    void checkCancelled() const;
    QCoro::Task<> confirmed(sapi::SapiMessageChannel &channel, std::uint8_t command, QByteArray payload,
                            std::chrono::milliseconds timeout);
    QCoro::Task<> repeatStart(sapi::SapiMessageChannel &channel, QByteArray startPayload);
    // Everything after the port is open: board information, start, writes, finish.
    QCoro::Task<> transfer(sapi::SapiMessageChannel &channel, firmware::FirmwareImage image, std::uint8_t device,
                           registry::BasecamDeviceId deviceId, std::uint32_t imageCrc);

    QString m_portName;
    BasecamCanServices m_services;
    bool m_cancelled = false;
};

} // namespace hv::flashing
