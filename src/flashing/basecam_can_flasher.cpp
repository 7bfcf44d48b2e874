/*
 * Writes a firmware image to a module through the controller's port in a fixed conversation: board
 * information, start, blocks, finish. flash opens the connection and computes the image checksum,
 * transfer holds the conversation, and confirmed carries the steps that are answered by a confirm.
 * A block is sent only after the one before it was confirmed. Cancelling takes effect at the
 * checks ahead of the first block; once blocks are being written the flag is no longer read.
 */
#include "flashing/basecam_can_flasher.h"

#include "flashing/can_flash_commands.h"
#include "flashing/event_gate.h"
#include "flashing/flash_errors.h"
#include "registry/basecam_device_id.h"
#include "sapi/basecam_messages.h"
#include "sapi/sapi_connection.h"
#include "services/logger_names.h"
#include "serial/line_quiet.h"
#include "services/precise_wait.h"
#include "services/unsafe_section.h"

namespace hv::flashing {

namespace {

const services::Logger &plainLog() { return services::logger(services::LoggerName::basecamCanFlasher); }

using namespace sapi::BasecamCommand;

} // namespace

services::LabelledLogger BasecamCanFlasher::log() const { return {plainLog(), m_logLabel}; }

BasecamCanFlasher::BasecamCanFlasher(QString portName, BasecamCanServices services, QObject *parent)
    : Flasher(parent), m_portName(std::move(portName)), m_services(std::move(services))
{
}

void BasecamCanFlasher::checkCancelled() const
{
    if (m_cancelled)
        throw FlashCancelledException();
}

// The same command goes into the request and its filter, which ties the confirm to the command it
// answers. Failure arrives as an exception: transfer lets it through, while repeatStart counts it
// as one failed attempt.
QCoro::Task<> BasecamCanFlasher::confirmed(sapi::SapiMessageChannel &channel, std::uint8_t command, QByteArray payload,
                                           std::chrono::milliseconds timeout)
{
    co_await channel.request<sapi::BasecamConfirm>(sapi::BasecamRequest(command, std::move(payload)), timeout, error,
                                                   sapi::basecamFilter(command));
}

QCoro::Task<> BasecamCanFlasher::flash(firmware::FirmwareImage image, registry::HalvorineProjectIds projectId)
{
    const registry::BasecamDeviceId deviceId = registry::basecamDeviceIdFor(projectId);
    const auto device = static_cast<std::uint8_t>(deviceId);
    emit progress(FlashProgress{FlashStage::starting, 0.0});
    // Keeps the part after the last dot, so a text ending in ".gpsImu" is logged as "gpsImu".
    const QString deviceName = registry::basecamDeviceIdText(deviceId).section(QLatin1Char('.'), -1);
    log().info(QStringLiteral("Starting CAN flash process on %1 for device %2").arg(m_portName, deviceName));

    // Taken over the image as passed in, without the padding that transfer may add to the last
    // block, and before the image is moved away below.
    const std::uint32_t imageCrc = canFlashCrc32(image);
    log().info(QStringLiteral("Firmware size: %1 bytes, CRC32: 0x%2").arg(image.size()).arg(imageCrc, 0, 16));

    log().info(QStringLiteral("Connecting to Serial Port..."));
    // Closes the client, then the port, on every path out of here.
    const std::unique_ptr<sapi::SapiConnection> connection = sapi::SapiConnection::openBasecam(m_portName, m_services.opener);
    // co_await is not allowed inside a catch handler, so the exception is kept here and rethrown
    // after the port has gone quiet.
    std::exception_ptr failure;
    try {
        co_await transfer(connection->channel(), std::move(image), device, deviceId, imageCrc);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A confirm still on its way must not answer the next attempt's request.
        co_await serial::waitUntilQuiet(connection->port());
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> BasecamCanFlasher::transfer(sapi::SapiMessageChannel &channel, firmware::FirmwareImage image,
                                          std::uint8_t device, registry::BasecamDeviceId deviceId, std::uint32_t imageCrc)
{
    log().info(QStringLiteral("Confirming connection to Basecam MCU..."));
    // Shows that the controller answers before anything is asked of the module.
    co_await channel.request<sapi::BasecamBoardInfo>(sapi::BasecamRequest(boardInfo), m_services.boardInfoTimeout, error,
                                                     sapi::basecamFilter(boardInfo));
    checkCancelled();

    // Carries the unpadded image length, even when the last block is sent longer.
    const QByteArray start = canFlashStartPayload(device, static_cast<std::uint32_t>(image.size()));
    log().info(QStringLiteral("Sending FLASH_START..."));
    co_await confirmed(channel, canFlashStart, start, m_services.startTimeout);
    checkCancelled();

    // This module gets further starts after the one just confirmed, and one of them must be
    // confirmed too before any block is sent.
    if (deviceId == registry::BasecamDeviceId::gpsImu) {
        co_await repeatStart(channel, start);
        checkCancelled();
    }

    // The module's flash is being rewritten from the start until the finish is confirmed: stopping
    // in between would leave it without firmware (estimate: a write and its confirm per block).
    const qsizetype blocks = (image.size() + kBlockSize - 1) / kBlockSize;
    // The object lives until transfer returns or throws, so the finish request is covered as well.
    // With 3 blocks the estimate is 2000 + 3 * 20 = 2060 ms.
    services::UnsafeSection section(QStringLiteral("the %1 module's flash is being rewritten").arg(registry::basecamDeviceIdText(deviceId).section(QLatin1Char('.'), -1)),
                                    QStringLiteral("stopping now would leave it without firmware"),
                                    std::chrono::milliseconds(2000 + blocks * 20));
    emit progress(FlashProgress{FlashStage::writing, 0.0});
    std::uint32_t offset = 0;
    for (qsizetype i = 0; i < blocks; ++i) {
        // An image of 301 bytes makes (301 + 127) / 128 = 3 blocks, the last holding 45 bytes and
        // padded to 48. Only the last block can need padding, as 128 is a multiple of 4, so each
        // block's offset is still i * 128.
        QByteArray block = image.mid(i * kBlockSize, kBlockSize);
        while (block.size() % 4 != 0)
            block.append(static_cast<char>(0xFF));
        try {
            // The block number is one byte and starts again at 0 with block 256; the offset, 32768
            // there, keeps counting.
            co_await confirmed(channel, canFlashWrite,
                               canFlashWritePayload(device, static_cast<std::uint8_t>(i % 256), offset, block),
                               m_services.writeTimeout);
        } catch (...) {
            // Only adds the offset to the log; the failure itself goes on to flash, and the block
            // is not sent again.
            log().warning(QStringLiteral("FLASH_WRITE failed at offset %1").arg(offset));
            throw;
        }
        offset += static_cast<std::uint32_t>(block.size());
        section.setFraction(static_cast<double>(i + 1) / static_cast<double>(blocks));
        emit progress(FlashProgress{FlashStage::writing, static_cast<double>(i + 1) / static_cast<double>(blocks)});
    }

    emit progress(FlashProgress{FlashStage::verifying, 1.0});
    log().info(QStringLiteral("Sending FLASH_FINISH..."));
    // Sends the checksum of the whole image; the flash counts as complete only when this is
    // confirmed.
    co_await confirmed(channel, canFlashFinish, canFlashFinishPayload(device, imageCrc), m_services.finishTimeout);
    log().info(QStringLiteral("Flash complete"));
}

// Pauses, then sends the start up to kRepeatedStarts times and returns at the first confirm. With
// the default times, ten attempts that all time out take about 2 + 10 * 1 = 12 seconds before the
// error.
QCoro::Task<> BasecamCanFlasher::repeatStart(sapi::SapiMessageChannel &channel, QByteArray startPayload)
{
    log().info(QStringLiteral("HACK: Waiting 2s and re-sending FLASH_START to improve reliability..."));
    co_await services::waitAtLeast(m_services.beforeRepeatedStart);
    for (int attempt = 0; attempt < kRepeatedStarts; ++attempt) {
        // A cancel during the pause or an attempt is noticed here, before the next start goes out.
        checkCancelled();
        try {
            co_await confirmed(channel, canFlashStart, startPayload, m_services.repeatedStartTimeout);
            co_return;
        } catch (const FlashCancelledException &) {
            // Must come before the general handler, which would otherwise take a cancellation for
            // a failed attempt and carry on.
            throw;
        } catch (const std::exception &) {
            // Any other standard exception uses up one attempt, whatever its cause. Attempts are
            // logged from 0.
            log().info(QStringLiteral("FLASH_START retry %1 failed, retrying...").arg(attempt));
        }
    }
    throw hv::Error(QStringLiteral("FLASH_START failed after multiple attempts"));
}

} // namespace hv::flashing
