/*
 * Checks flashing of CAN modules through the Basecam controller, from the bytes of single payloads
 * up to whole transfers. The payload tests call the builders directly. The transfer tests run the
 * flasher either against BasecamRig, whose simulated controller leaves log lines and a stored
 * image to compare, or against a FakeBytePort whose onWrite callback decodes each frame and
 * chooses the reply. A transfer goes from board information (0x56) through start (0x4E) and block
 * writes (0x51) to finish (0x53), with confirms arriving as 0x43 frames that name the confirmed
 * command.
 */
#include "basecam_rig.h"
#include "flash_test_support.h"
#include "services/error.h"

#include "flashing/basecam_can_flasher.h"
#include "flashing/can_flash_commands.h"
#include "flashing/flash_errors.h"
#include "mkfw/firmware_image_builder.h"
#include "sapi/sapi_packet.h"
#include "support/fake_byte_port.h"
#include "services/logger_names.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <stdexcept>

namespace hv::flashing {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProjectIds;
using testing::BasecamRig;
using testing::LogCapture;

const QString kLog = QString(services::LoggerName::basecamCanFlasher);

// Shortens just the pause before a repeated start; the time-outs keep their defaults, so tests
// that need shorter ones set them on the returned object.
BasecamCanServices fastServices()
{
    BasecamCanServices services;
    services.beforeRepeatedStart = 100ms;
    return services;
}

TEST(CanFlashCommands, WritePayloadLayoutAndCrc)
{
    // 0xCBF43926 is the well-known check value of standard CRC-32 for these nine digits, so a
    // changed polynomial, seed or final inversion shows up here.
    EXPECT_EQ(canFlashCrc32(QByteArray("123456789")), 0xCBF43926u);
    const QByteArray data("\x01\x02\x03\x04\xFF\xFF\xFF\xFF", 8);
    const QByteArray payload = canFlashWritePayload(4, 0, 0x1234, data);
    // Device (1) + sequence (1) + offset (4) + CRC (4) + 8 data bytes = 18. The CRC covers the
    // data alone, including its 0xFF tail, and not the ten bytes before it.
    ASSERT_EQ(payload.size(), 18);
    EXPECT_EQ(payload[0], 4);
    EXPECT_EQ(payload[1], 0);
    EXPECT_EQ(qFromLittleEndian<quint32>(payload.constData() + 2), 0x1234u);
    EXPECT_EQ(qFromLittleEndian<quint32>(payload.constData() + 6), canFlashCrc32(data));
    EXPECT_EQ(payload.mid(10), data);
    // Device 10 becomes 0x0A, followed by the length with its low byte first.
    EXPECT_EQ(canFlashStartPayload(10, 0x01020304), QByteArray("\x0A\x04\x03\x02\x01", 5));
}

TEST(CanFlashCommands, WriteLengthsOutsideTheProtocolAreRefused)
{
    // A length of 3 breaks both rules and must report the range, so the range is checked before
    // the multiple of 4. 132 is a multiple of 4 but too long, while 127 is in range but not a
    // multiple.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "CMD_MODULE_FLASH_WRITE data must be between 4 and 128 bytes. Len: 0"},
        {3, "CMD_MODULE_FLASH_WRITE data must be between 4 and 128 bytes. Len: 3"},
        {132, "CMD_MODULE_FLASH_WRITE data must be between 4 and 128 bytes. Len: 132"},
        {6, "CMD_MODULE_FLASH_WRITE data must be a multiple of 4 bytes. Len: 6"},
        {127, "CMD_MODULE_FLASH_WRITE data must be a multiple of 4 bytes. Len: 127"},
    };
    for (const auto &[length, message] : cases) {
        try {
            canFlashWritePayload(3, 0, 0, QByteArray(length, 'x'));
            // Reached only when nothing was thrown; without it an accepted length would pass
            // unnoticed.
            ADD_FAILURE() << length << " bytes were accepted";
        } catch (const hv::ArgumentError &e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // Both limits are inclusive.
    EXPECT_NO_THROW(canFlashWritePayload(3, 0, 0, QByteArray(4, 'x')));
    EXPECT_NO_THROW(canFlashWritePayload(3, 0, 0, QByteArray(128, 'x')));
}

// The simulated controller checks every block's sequence, offset and CRC and the image CRC at
// the finish; it keeps the image only when all of them were right.
TEST(BasecamCanFlasher, FlashesEachModuleThroughTheController)
{
    struct Case {
        HalvorineProjectIds target;
        int device;
        QByteArray image;
        int blocks;
        int starts;
    };
    // Blocks carry 128 bytes, and a shorter rest takes one more: 1000 bytes give 7 × 128 = 896
    // plus 104, so 8 blocks. 542 bytes leave 30 after four blocks and 32898 leave 2, which covers
    // last blocks that are not a multiple of 4. Only the IMU module expects a second start.
    const std::vector<Case> cases = {
        {HalvorineProjectIds::BC_PAN_MTR_DRV_ID, 3, mkfw::buildBasecamCanDriverImage(207, 1000), 8, 1},
        {HalvorineProjectIds::BC_ROLL_MTR_DRV_ID, 4, mkfw::buildBasecamCanDriverImage(207, 130 + 412), 5, 1},
        // 258 blocks: the 257th goes out with sequence number 0.
        {HalvorineProjectIds::BC_TILT_MTR_DRV_ID, 5, mkfw::buildBasecamCanDriverImage(207, 257 * 128 + 2), 258, 1},
        {HalvorineProjectIds::BC_GNSS_HUB_ID, 11, mkfw::buildBasecamGpsImage(301, 4096), 32, 1},
        {HalvorineProjectIds::BC_GPS_IMU_SENSOR_ID, 10, mkfw::buildBasecamImuImage(123, 7, 4096), 32, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(registry::projectIdName(c.target).toStdString());
        // A new rig for each module keeps the exact line counts below free of earlier transfers.
        BasecamRig rig;
        LogCapture logs;
        BasecamCanFlasher flasher(rig.controllerPath(), fastServices());
        testing::ProgressLog progress(&flasher);
        ASSERT_EQ(testing::outcomeOf(flasher.flash(c.image, c.target)), testing::kSucceeded) << rig.log(1).toStdString();

        // Compared with the unpadded image, and the start below announces that same length, so
        // filling up the last block must not change the size of what is stored.
        EXPECT_EQ(rig.file(1, QStringLiteral("device%1.bin").arg(c.device)), c.image);
        EXPECT_EQ(rig.lines(1, QStringLiteral("can start device=%1 length=%2").arg(c.device).arg(c.image.size())).size(), c.starts);
        EXPECT_EQ(rig.lines(1, QStringLiteral("can write seq=")).size(), c.blocks);
        EXPECT_EQ(rig.lines(1, QStringLiteral("flashed device=%1").arg(c.device)).size(), 1);
        EXPECT_EQ(rig.lines(1, QStringLiteral("port closed"), 1).size(), 1);
        ASSERT_FALSE(progress.items.empty());
        EXPECT_EQ(progress.items.back().stage, FlashStage::verifying);
        EXPECT_EQ(progress.items.back().fraction, 1.0);
        const QStringList lines = logs.messages(kLog);
        // The CRC is formatted without a field width, so leading zeros are missing from the
        // expected text.
        EXPECT_TRUE(lines.contains(QStringLiteral("INFO Firmware size: %1 bytes, CRC32: 0x%2")
                                       .arg(c.image.size())
                                       .arg(canFlashCrc32(c.image), 0, 16)));
        // Checked in both directions: the line must appear for the module that is started twice
        // and be absent for the others. Its text says 2s even though fastServices waits 100 ms.
        EXPECT_EQ(lines.contains(QStringLiteral("INFO HACK: Waiting 2s and re-sending FLASH_START to improve reliability...")),
                  c.starts == 2);
        EXPECT_TRUE(lines.contains(QStringLiteral("INFO Flash complete")));
    }
}

TEST(BasecamCanFlasher, AnErrorFrameForABlockFailsTheFlashAtThatOffset)
{
    devsim::PortSpec controller = BasecamRig::basecamController();
    // The fault counts blocks from one: blocks 1 and 2 cover offsets 0 and 128, so the third fails
    // at 2 × 128 = 256, the offset expected in the warning.
    controller.faults.canErrorAtBlock = 3;
    BasecamRig rig(controller);
    LogCapture logs;
    BasecamCanFlasher flasher(rig.controllerPath(), fastServices());
    EXPECT_EQ(testing::outcomeOf(flasher.flash(mkfw::buildBasecamCanDriverImage(207, 1000), HalvorineProjectIds::BC_PAN_MTR_DRV_ID)),
              QStringLiteral("SapiErrorResponseException: Received error response: BasecamError(cmdId: 0x51, data: )"));
    EXPECT_TRUE(logs.messages(kLog).contains(QStringLiteral("WARNING FLASH_WRITE failed at offset 256")));
    // After a failed block the image must not be finished, yet the port still has to be closed.
    EXPECT_TRUE(rig.lines(1, QStringLiteral("can finish")).isEmpty());
    EXPECT_EQ(rig.lines(1, QStringLiteral("port closed"), 1).size(), 1);
}

TEST(BasecamCanFlasher, NoBoardInformationTimesOutAndOtherTargetsAreRefusedBeforeOpening)
{
    devsim::PortSpec controller = BasecamRig::basecamController();
    controller.faults.noBoardInfo = true;
    BasecamRig rig(controller);
    BasecamCanFlasher flasher(rig.controllerPath(), fastServices());
    EXPECT_EQ(testing::outcomeOf(flasher.flash(QByteArray(400, 'x'), HalvorineProjectIds::BC_MCU_ID)),
              QStringLiteral("HalvorineProjectIds HalvorineProjectIds.BC_MCU_ID cannot be converted to BasecamDeviceId"));
    // Has to be checked before the second flash, which does open the port. That flash uses the
    // same flasher, so a refused target must leave it usable.
    EXPECT_TRUE(rig.lines(1, QStringLiteral("port opened")).isEmpty());

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(testing::outcomeOf(flasher.flash(QByteArray(400, 'x'), HalvorineProjectIds::BC_PAN_MTR_DRV_ID)),
              QStringLiteral("Request 0x56 (expecting 0x56) timed out"));
    // A lower bound shows that the flasher really waited for the reply instead of failing at once.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(rig.lines(1, QStringLiteral("port closed"), 1).size(), 1);
}

// A controller that confirms the first start and then never again: the gpsImu module's
// repeated start gives up after ten tries of its own time-out each.
TEST(BasecamCanFlasher, RepeatedStartGivesUpAfterTenUnansweredTries)
{
    testing::ensureCoreApplication();
    int starts = 0;
    BasecamCanServices services = fastServices();
    services.repeatedStartTimeout = 50ms;
    // Replaces the opening of a real port, so the name FAKE0 is never looked up on the system.
    services.opener = [&starts](const QString &name) {
        auto port = std::make_unique<testing::FakeBytePort>(name);
        // Ownership moves to the flasher on return, so the callback keeps a plain pointer. It is
        // valid while the callback runs, because the callback belongs to the port it points to.
        auto *raw = port.get();
        raw->onWrite = [raw, &starts](const QByteArray &frame) {
            const std::optional<sapi::SapiPacket> packet = sapi::decodeSapiFrame(frame);
            if (!packet)
                return;
            // Board information is answered every time, so that the transfer gets as far as the
            // start. Each 0x4E frame is counted, but only the first gets a confirm.
            if (packet->commandId == 0x56)
                raw->deliverLater(sapi::encodeSapiPacket({0x56, QByteArray(18, '\0')}));
            else if (packet->commandId == 0x4E && ++starts == 1)
                raw->deliverLater(sapi::encodeSapiPacket({0x43, QByteArray(1, 0x4E)}));
        };
        return std::unique_ptr<serial::BytePort>(std::move(port));
    };
    LogCapture logs;
    BasecamCanFlasher flasher(QStringLiteral("FAKE0"), services);
    EXPECT_EQ(testing::outcomeOf(flasher.flash(mkfw::buildBasecamImuImage(123, 7, 4096), HalvorineProjectIds::BC_GPS_IMU_SENSOR_ID)),
              QStringLiteral("FLASH_START failed after multiple attempts"));
    // One confirmed start plus ten unanswered repeats. At 50 ms each the repeats time out in about
    // half a second.
    EXPECT_EQ(starts, 11);
    const QStringList lines = logs.messages(kLog);
    // Tries are numbered from 0 in the log, so the tenth is retry 9.
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO FLASH_START retry 0 failed, retrying...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO FLASH_START retry 9 failed, retrying...")));
}

// A confirm or error frame that names another command does not answer the pending request.
TEST(BasecamCanFlasher, ConfirmsForOtherCommandsAreNotAnswers)
{
    testing::ensureCoreApplication();
    // The first run sends just the wrong answers and must time out; the second adds the right one
    // after them and must succeed, which shows that wrong answers are skipped and do not end the
    // wait.
    for (const bool thenTheRightOne : {false, true}) {
        SCOPED_TRACE(thenTheRightOne);
        BasecamCanServices services = fastServices();
        // Bounds the run in which no valid confirm comes.
        services.startTimeout = std::chrono::milliseconds(300);
        int writes = 0;
        services.opener = [&writes, thenTheRightOne](const QString &name) {
            auto port = std::make_unique<testing::FakeBytePort>(name);
            auto *raw = port.get();
            raw->onWrite = [raw, &writes, thenTheRightOne](const QByteArray &frame) {
                const std::optional<sapi::SapiPacket> packet = sapi::decodeSapiFrame(frame);
                if (!packet)
                    return;
                if (packet->commandId == 0x56) {
                    raw->deliverLater(sapi::encodeSapiPacket({0x56, QByteArray(18, '\0')}));
                } else if (packet->commandId == 0x4E) {
                    // A start is first met with a confirm for the write command and then an error
                    // for the finish command. Taking the first as an answer would begin the writes
                    // too early; taking the second would fail the flash.
                    raw->deliverLater(sapi::encodeSapiPacket({0x43, QByteArray(1, 0x51)}));
                    raw->deliverLater(sapi::encodeSapiPacket({0xFF, QByteArray("\x53\x01", 2)}));
                    if (thenTheRightOne)
                        raw->deliverLater(sapi::encodeSapiPacket({0x43, QByteArray(1, 0x4E)}));
                } else if (packet->commandId == 0x51) {
                    ++writes;
                    raw->deliverLater(sapi::encodeSapiPacket({0x43, QByteArray(1, 0x51)}));
                } else if (packet->commandId == 0x53) {
                    raw->deliverLater(sapi::encodeSapiPacket({0x43, QByteArray(1, 0x53)}));
                }
            };
            return std::unique_ptr<serial::BytePort>(std::move(port));
        };
        BasecamCanFlasher flasher(QStringLiteral("FAKE0"), services);
        EXPECT_EQ(testing::outcomeOf(flasher.flash(QByteArray(256, 'x'), HalvorineProjectIds::BC_PAN_MTR_DRV_ID)),
                  thenTheRightOne ? testing::kSucceeded : testing::FlashOutcome(QStringLiteral("Request 0x4e (expecting 0x43) timed out")));
        // 256 bytes make two blocks of 128. Without a confirmed start no block may be sent at all.
        EXPECT_EQ(writes, thenTheRightOne ? 2 : 0);
    }
}

} // namespace
} // namespace hv::flashing
