/*
 * Checks flashing of the Basecam controller's own MCU: getting it into its bootloader, programming
 * and verifying the image, and starting the application. BasecamRig simulates two devices whose
 * logs are read by index, 0 for the GCU and 1 for the controller. Faults and the starting state go
 * into a PortSpec before the rig is built from it; then the flasher runs, and its outcome text is
 * compared along with the log lines. The counts of opened and closed ports show that each step
 * gives its port back, after failures too.
 */
#include "basecam_rig.h"
#include "flash_test_support.h"
#include "services/error.h"

#include "flashing/basecam_mcu_flasher.h"
#include "flashing/flash_errors.h"
#include "services/logger_names.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <stdexcept>

namespace hv::flashing {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProjectIds;
using testing::BasecamRig;
using testing::LogCapture;

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
QByteArray randomImage(qsizetype size, quint32 seed = 3)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    for (char &b : bytes)
        b = static_cast<char>(random.bounded(256));
    return bytes;
}

// Shortens the pauses after the boot command and after the GCU action; the reply time-outs stay at
// their defaults.
BasecamMcuServices fastServices()
{
    BasecamMcuServices services;
    services.afterBootCommand = 50ms;
    services.afterGcuAction = 50ms;
    return services;
}

TEST(BasecamMcuFlasher, EachRecoveryModeReachesTheBootloaderItsOwnWay)
{
    // The mode decides who brings the controller into its bootloader: a boot command on its own
    // port, the user beforehand, or an action sent through the GCU. The last two flags say which
    // trace must be in the logs, and its absence is checked as well.
    struct Case {
        McuRecoveryMode mode;
        bool startsInBootloader;
        bool bootCommand;
        bool gcuAction;
    };
    const Case cases[] = {
        {McuRecoveryMode::disabled, false, true, false},
        {McuRecoveryMode::manual, true, false, false},
        {McuRecoveryMode::automatic, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(mcuRecoveryModeText(c.mode).toStdString());
        devsim::PortSpec controller = BasecamRig::basecamController();
        // In manual mode the flasher sends no entry command, so the simulated controller must
        // already be in the bootloader.
        controller.inBootloader = c.startsInBootloader;
        BasecamRig rig(controller);
        LogCapture logs;
        // Only automatic mode is given the GCU port, since the constructor refuses that mode
        // without one.
        BasecamMcuFlasher flasher(rig.controllerPath(), c.mode,
                                  c.mode == McuRecoveryMode::automatic ? std::optional(rig.gcuPath()) : std::nullopt,
                                  fastServices());
        testing::ProgressLog progress(&flasher);
        // 5002 bytes leave 2 over a multiple of 4, so the flash contents below must end in two
        // 0xFF bytes, 5004 in all.
        const QByteArray image = randomImage(5000 + 2);

        ASSERT_EQ(testing::outcomeOf(flasher.flash(image, HalvorineProjectIds::BC_MCU_ID)), testing::kSucceeded);

        ASSERT_EQ(rig.lines(1, QStringLiteral("application started"), 1).size(), 1) << rig.log(1).toStdString();
        EXPECT_EQ(rig.file(1, QStringLiteral("flash.bin")), image + QByteArray(2, '\xFF'));
        EXPECT_EQ(rig.lines(1, QStringLiteral("bootToBootloader")).size(), c.bootCommand ? 1 : 0);
        EXPECT_EQ(rig.lines(0, QStringLiteral("sysaction 26 vltMcuBoot")).size(), c.gcuAction ? 1 : 0);
        // The controller's port was opened once per step and closed each time.
        const int opens = c.bootCommand ? 2 : 1;
        // With the boot command the port is opened twice, once to send it and once to talk to the
        // bootloader; the other modes open it once. Equal counts mean no handle is left open.
        EXPECT_EQ(rig.lines(1, QStringLiteral("port closed"), opens).size(), opens);
        EXPECT_EQ(rig.lines(1, QStringLiteral("port opened")).size(), opens);
        if (c.gcuAction) {
            EXPECT_EQ(rig.lines(0, QStringLiteral("port closed"), 1).size(), 1);
        }
        ASSERT_FALSE(progress.items.empty());
        EXPECT_EQ(progress.items.front().stage, FlashStage::starting);
        EXPECT_EQ(progress.items.back().stage, FlashStage::activating);
        EXPECT_TRUE(logs.messages(QString(services::LoggerName::basecamMcuFlasher))
                        .contains(QStringLiteral("INFO Starting flash process on %1 (recovery=%2)")
                                      .arg(rig.controllerPath(), mcuRecoveryModeText(c.mode))));
    }
}

TEST(BasecamMcuFlasher, RefusesOtherImagesAndAutoWithoutGcuPortBeforeAnyPortOpens)
{
    BasecamRig rig;
    BasecamMcuFlasher flasher(rig.controllerPath(), McuRecoveryMode::disabled, std::nullopt, fastServices());
    EXPECT_EQ(testing::outcomeOf(flasher.flash(randomImage(300), HalvorineProjectIds::BC_GNSS_HUB_ID)),
              QStringLiteral("BasecamMcuFlasher can only flash Basecam MCU (deviceId=HalvorineProjectIds.BC_MCU_ID). "
                             "Got deviceId=HalvorineProjectIds.BC_GNSS_HUB_ID"));
    EXPECT_EQ(testing::outcomeOf(flasher.flash(QByteArray(), HalvorineProjectIds::BC_MCU_ID)),
              QStringLiteral("BasecamMcuFlasher cannot flash an empty image"));
    // Both refusals, for the wrong target and for the empty image, must come before the port is
    // touched.
    EXPECT_TRUE(rig.lines(1, QStringLiteral("port opened")).isEmpty());

    try {
        // The missing GCU port is reported by the constructor, not by flash, so a wrongly
        // configured flasher never comes into being.
        BasecamMcuFlasher bad(rig.controllerPath(), McuRecoveryMode::automatic);
        ADD_FAILURE() << "auto recovery without a GCU port was accepted";
    } catch (const hv::ArgumentError &e) {
        EXPECT_STREQ(e.what(), "gcuPortName is required for auto recovery mode");
    }
}

TEST(BasecamMcuFlasher, FailuresOfEntryAndProgrammingEndWithTheirMessageAndPortsClosed)
{
    struct Case {
        const char *name;
        std::function<void(devsim::PortSpec &)> fault;
        QString message;
    };
    // The first fault stops the entry into the bootloader, the others strike during programming.
    // The read-back offset 777 lies inside the 2000-byte image, so verification does reach it.
    const std::vector<Case> cases = {
        {"no board information", [](devsim::PortSpec &s) { s.faults.noBoardInfo = true; },
         QStringLiteral("Request 0x56 (expecting 0x56) timed out")},
        {"NACK on write 2", [](devsim::PortSpec &s) { s.faults.bootloader.nackWriteAt = 2; },
         QStringLiteral("Stm32LoaderError: Received NACK from bootloader")},
        {"read-back differs at 777", [](devsim::PortSpec &s) { s.faults.bootloader.readBackDiffersAt = 777; },
         QStringLiteral("Stm32LoaderError: Verification failed at offset 777")},
        {"silence after erase", [](devsim::PortSpec &s) { s.faults.bootloader.silentAfterErase = true; s.extendedErase = false; },
         QStringLiteral("Stm32LoaderError: Serial port read error: Timeout waiting for 1 bytes (got 0)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        devsim::PortSpec controller = BasecamRig::basecamController();
        // The fault has to be set before the rig is constructed from this specification.
        c.fault(controller);
        BasecamRig rig(controller);
        BasecamMcuFlasher flasher(rig.controllerPath(), McuRecoveryMode::disabled, std::nullopt, fastServices());
        EXPECT_EQ(testing::outcomeOf(flasher.flash(randomImage(2000), HalvorineProjectIds::BC_MCU_ID)), c.message);
        // How often the port is opened depends on how far the flash got, so the number is taken
        // from the log and matched with the closes. At least one open is required, or 0 against 0
        // would pass.
        const int opens = rig.lines(1, QStringLiteral("port opened")).size();
        EXPECT_GE(opens, 1);
        EXPECT_EQ(rig.lines(1, QStringLiteral("port closed"), opens).size(), opens);
        // A controller whose programming failed must not be told to run the image.
        EXPECT_TRUE(rig.lines(1, QStringLiteral("application started")).isEmpty());
    }
}

TEST(BasecamMcuFlasher, CancelAfterBoardInformationSendsNoBootCommand)
{
    BasecamRig rig;
    BasecamMcuFlasher flasher(rig.controllerPath(), McuRecoveryMode::disabled, std::nullopt, fastServices());
    // Cancelled before flash begins, so the request must survive the start of the flash and not be
    // reset by it.
    flasher.cancel();
    EXPECT_EQ(testing::outcomeOf(flasher.flash(randomImage(600), HalvorineProjectIds::BC_MCU_ID)),
              QStringLiteral("Operation cancelled"));
    // Board information is still asked for once; the cancel takes effect after it and before the
    // boot command, which leaves the controller in its application.
    EXPECT_EQ(rig.lines(1, QStringLiteral("boardInfo"), 1).size(), 1);
    EXPECT_TRUE(rig.lines(1, QStringLiteral("bootToBootloader")).isEmpty());
    EXPECT_EQ(rig.lines(1, QStringLiteral("port closed"), 1).size(), 1);
}

} // namespace
} // namespace hv::flashing
