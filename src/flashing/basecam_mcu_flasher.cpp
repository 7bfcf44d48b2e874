/*
 * Brings the controller into its bootloader and then programs the image through the same port
 * name. flash chooses the way in by recovery mode: a boot command on the controller's own port, an
 * action sent through a second port, or nothing when recovery is manual. Both active ways close
 * their connection and then pause, because the controller restarts and the port is opened again
 * for programming. Cancelling is checked between these phases and handed on to the programming
 * step as a callback.
 */
#include "flashing/basecam_mcu_flasher.h"

#include "flashing/event_gate.h"
#include "services/error.h"
#include "flashing/flash_errors.h"
#include "flashing/stm32_program_image.h"
#include "sapi/basecam_messages.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_messages.h"
#include "services/logger_names.h"
#include "services/precise_wait.h"
#include "serial/port_lost_error.h"

#include <stdexcept>

namespace hv::flashing {

using namespace std::chrono_literals;
using registry::HalvorineProjectIds;

namespace {

const services::Logger &plainLog() { return services::logger(services::LoggerName::basecamMcuFlasher); }

constexpr auto kBasecamRequestTimeout = 2s;

// The boot and reset waits are prescribed: never shorter (tests may scale them, see prescribedPause).
QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    co_await services::waitAtLeast(services::prescribedPause(duration));
}

} // namespace

services::LabelledLogger BasecamMcuFlasher::log() const { return {plainLog(), m_logLabel}; }

BasecamMcuFlasher::BasecamMcuFlasher(QString portName, McuRecoveryMode mode, std::optional<QString> gcuPortName,
                                     BasecamMcuServices services, QObject *parent)
    : Flasher(parent), m_portName(std::move(portName)), m_mode(mode), m_gcuPortName(std::move(gcuPortName)),
      m_services(std::move(services))
{
    // Refusing here means enterThroughGcu can rely on a port name being set. An empty name counts
    // as missing.
    if (m_mode == McuRecoveryMode::automatic && (!m_gcuPortName || m_gcuPortName->isEmpty()))
        throw hv::ArgumentError(QStringLiteral("gcuPortName is required for auto recovery mode"));
}

void BasecamMcuFlasher::checkCancelled() const
{
    if (m_cancelled)
        throw FlashCancelledException();
}

QCoro::Task<> BasecamMcuFlasher::flash(firmware::FirmwareImage image, registry::HalvorineProjectIds projectId)
{
    // This and the next check run before any port is touched, so a refused call leaves the
    // controller as it was.
    if (projectId != HalvorineProjectIds::BC_MCU_ID)
        throw hv::Error(QStringLiteral("BasecamMcuFlasher can only flash Basecam MCU (deviceId=%1). Got deviceId=%2")
                            .arg(registry::projectIdText(HalvorineProjectIds::BC_MCU_ID), registry::projectIdText(projectId)));
    // An empty image would leave a mass-erased controller behind a "successful" flash.
    if (image.isEmpty())
        throw hv::Error(QStringLiteral("BasecamMcuFlasher cannot flash an empty image"));

    log().info(QStringLiteral("Starting flash process on %1 (recovery=%2)").arg(m_portName, mcuRecoveryModeText(m_mode)));
    emit progress(FlashProgress{FlashStage::starting, 0.0});
    // The port is let go while the controller resets into its bootloader: its name must still
    // lead to the same device when it is opened again for the write.
    const std::optional<serial::PortIdentity> before = m_services.portIdentity(m_portName);

    switch (m_mode) {
    case McuRecoveryMode::automatic:
        log().info(QStringLiteral("Auto recovery: sending MCU bootloader sysAction"));
        co_await enterThroughGcu();
        // Nothing has been written at this point, so a cancel still leaves the old firmware in
        // place, though the controller may already be in its bootloader.
        checkCancelled();
        break;
    case McuRecoveryMode::manual:
        // The controller is expected to be in its bootloader already, so there is no command and
        // no pause.
        log().info(QStringLiteral("Manual recovery: skipping bootloader entry command"));
        break;
    case McuRecoveryMode::disabled:
        co_await enterWithBootCommand();
        checkCancelled();
        break;
    }

    // Skipped when no identity could be read beforehand, as there is nothing to compare with, and
    // in manual mode, where this code causes no reset.
    if (before && m_mode != McuRecoveryMode::manual) {
        const std::optional<serial::PortIdentity> now = m_services.portIdentity(m_portName);
        if (!now)
            throw serial::PortLostError(QStringLiteral("%1 is gone after the controller's reset into its bootloader").arg(m_portName));
        // Port names can be handed out anew after a reset; going on would program whichever device
        // now has the name.
        if (*now != *before)
            throw serial::PortLostError(QStringLiteral("Another device now answers on %1 after the controller's reset into its bootloader")
                                            .arg(m_portName));
    }

    Stm32ProgramContext context;
    // Passed as a function rather than a value so that a cancel() during programming can still be
    // seen. Both lambdas hold this, so the flasher must outlive the coroutine.
    context.cancelled = [this] { return m_cancelled; };
    context.report = [this](FlashProgress item) { emit progress(item); };
    context.logger = &plainLog();
    context.opener = m_services.dfuOpener;
    context.timeouts = m_services.stm32;
    // Opens the port by name itself, which is why the entry steps must have closed theirs by now.
    co_await programStm32Image(m_portName, std::move(image), std::move(context));
    log().info(QStringLiteral("Flash process complete"));
}

// Asks for the board information first and sends the boot command only once the controller has
// answered. A failure in either request leaves by exception, skipping the pause and the
// programming.
QCoro::Task<> BasecamMcuFlasher::enterWithBootCommand()
{
    log().fine(QStringLiteral("Opening port %1 for bootloader entry (256000 baud)").arg(m_portName));
    {
        // Closes the client, then the port, on every path out of this block.
        const std::unique_ptr<sapi::SapiConnection> connection =
            sapi::SapiConnection::openBasecam(m_portName, m_services.basecamOpener);
        sapi::SapiMessageChannel &channel = connection->channel();

        log().info(QStringLiteral("Confirming connection to Basecam MCU..."));
        co_await channel.request<sapi::BasecamBoardInfo>(sapi::BasecamRequest(sapi::BasecamCommand::boardInfo),
                                                         kBasecamRequestTimeout, sapi::BasecamCommand::error,
                                                         sapi::basecamFilter(sapi::BasecamCommand::boardInfo));
        // Last chance to cancel before the controller is told to leave its running firmware.
        checkCancelled();

        log().info(QStringLiteral("Sending bootloader command..."));
        // Waits for the reset notice, so a command that brings no such answer fails here and not
        // later during programming.
        co_await channel.request<sapi::BasecamResetNotice>(
            sapi::BasecamRequest(sapi::BasecamCommand::bootToBootloader), kBasecamRequestTimeout,
            sapi::BasecamCommand::error, sapi::basecamFilter(sapi::BasecamCommand::bootToBootloader));
        // Closed before the pause, so the port is free while the controller restarts.
        connection->close();
        log().info(QStringLiteral("Device should be in bootloader mode now."));
    }
    // Sent before the pause starts, so listeners can show the wait while it runs. It carries the
    // configured duration, which pause itself may scale.
    emit waiting(services::PrescribedWait{services::WaitKind::controllerRestarting, m_services.afterBootCommand});
    co_await pause(m_services.afterBootCommand);
}

// Sends the boot action through the other device's port and awaits no reply, unlike
// enterWithBootCommand. The pause at the end gives the controller its time to restart, and flash
// compares the port's identity only after that.
QCoro::Task<> BasecamMcuFlasher::enterThroughGcu()
{
    // Called only in automatic mode, for which the constructor has made sure of a name; the empty
    // fallback is never used there.
    const QString gcuPort = m_gcuPortName.value_or(QString());
    log().info(QStringLiteral("Opening GCU port %1 for MCU recovery command").arg(gcuPort));
    {
        const std::unique_ptr<sapi::SapiConnection> connection = sapi::SapiConnection::openSapi(gcuPort, m_services.gcuOpener);
        log().info(QStringLiteral("Sending MCU bootloader SysAction..."));
        connection->channel().send(sapi::SystemActionRequest(sapi::SysAction::vltMcuBoot));
        // Lets the bytes leave before the port closes.
        co_await pause(m_services.gcuSendPause);
        // Reached only after the send pause, since closing earlier could cut off bytes still on
        // their way out.
        connection->close();
    }
    log().info(QStringLiteral("Waiting for 5 seconds"));
    emit waiting(services::PrescribedWait{services::WaitKind::controllerRestarting, m_services.afterGcuAction});
    co_await pause(m_services.afterGcuAction);
}

} // namespace hv::flashing
