#pragma once

#include "flashing/flasher.h"
#include "services/logger.h"
#include "flashing/mcu_recovery_mode.h"
#include "flashing/stm32_bootloader.h"
#include "serial/port_identity.h"
#include "serial/serial_helpers.h"

#include <QString>

#include <chrono>
#include <optional>

namespace hv::flashing {

// The ports and waits of the MCU flasher; the defaults are the real ones, tests shorten the waits.
struct BasecamMcuServices {
    serial::PortOpener basecamOpener = serial::openBasecamPort;
    serial::PortOpener gcuOpener = serial::openHalvorinePort;
    serial::PortOpener dfuOpener = serial::openDfuPort;
    // What the system tells of the controller's port: the same before the reset into the
    // bootloader and after it, or nothing is written.
    std::function<std::optional<serial::PortIdentity>(const QString &)> portIdentity = serial::portIdentity;
    // The controller resets into its bootloader after the boot command.
    std::chrono::milliseconds afterBootCommand{3000};
    // The control unit needs time to reset the controller after vltMcuBoot.
    std::chrono::milliseconds afterGcuAction{5000};
    std::chrono::milliseconds gcuSendPause{100};
    Stm32Timeouts stm32{};
};

// Writes an image into the Basecam stabilisation controller (an STM32): brings it into its
// system bootloader in the recovery mode's way, then programs and verifies it over the same
// port with the STM32 bootloader client. Logger BasecamMcuFlasher.
class BasecamMcuFlasher : public Flasher {
    Q_OBJECT
public:
    // Throws hv::ArgumentError "gcuPortName is required for auto recovery mode".
    explicit BasecamMcuFlasher(QString portName, McuRecoveryMode mode = McuRecoveryMode::disabled,
                               std::optional<QString> gcuPortName = std::nullopt, BasecamMcuServices services = {},
                               QObject *parent = nullptr);

    QCoro::Task<> flash(firmware::FirmwareImage image, registry::HalvorineProjectIds projectId) override;
    void cancel() override { m_cancelled = true; }

    const QString &portName() const { return m_portName; }
    McuRecoveryMode mode() const { return m_mode; }
    const std::optional<QString> &gcuPortName() const { return m_gcuPortName; }

private:
    services::LabelledLogger log() const;
    void checkCancelled() const;
    QCoro::Task<> enterWithBootCommand();
    QCoro::Task<> enterThroughGcu();

    QString m_portName;
    McuRecoveryMode m_mode;
    std::optional<QString> m_gcuPortName;
    BasecamMcuServices m_services;
    bool m_cancelled = false;
};

} // namespace hv::flashing
