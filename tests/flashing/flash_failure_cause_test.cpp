// The plain cause under "Flash failed or was cancelled", for every failure a flasher raises, and
// the recovery command line of a controller left without firmware.
#include "flashing/flash_errors.h"
#include "flashing/flash_failure_cause.h"
#include "flashing/stm32_loader_error.h"
#include "sapi/sapi_errors.h"
#include "serial/port_open_error.h"

#include <gtest/gtest.h>

namespace hv::flashing {
namespace {

using namespace std::chrono_literals;

// The five Stm32LoaderError cases hand over nothing but a text, so the cause has to be read from
// the wording, and a reworded loader message can change it. Which text wins matters too: the "no
// bootloader" message also contains "Received NACK from bootloader", yet it must be reported as a
// controller that did not answer, not as a refused command.
TEST(FlashFailureCause, EveryFailureGetsItsCauseInPlainWords)
{
    // The problem text goes into the cause, behind the port name, while the hint stays a field of
    // its own. The other cases expect an empty hint.
    const serial::PortOpenFailure denied{serial::PortOpenProblem::permissionDenied, QStringLiteral("permission denied"),
                                         QStringLiteral("Hint: join dialout")};
    // FlashStatusError takes the status that was due first and the received one second:
    // sectorCplt, rxOk reads as "status 0 where 1 was due", and rxOk, sectorWriteFailed reports
    // 10. Two cases use a plain hv::Error: the FLASH_START text is put in brackets behind a
    // sentence, the unknown one is passed on unchanged.
    const struct {
        const char *name;
        std::exception_ptr error;
        QString cause;
        QString hint;
    } cases[] = {
        {"port that will not open", std::make_exception_ptr(serial::PortOpenError(QStringLiteral("/dev/ttyUSB0"), denied)),
         "cannot open port /dev/ttyUSB0: permission denied", "Hint: join dialout"},
        {"read-back mismatch", std::make_exception_ptr(Stm32LoaderError(QStringLiteral("Verification failed at offset 70000"))),
         "the controller's memory did not read back as written (first difference at byte 70000)", {}},
        {"NACK", std::make_exception_ptr(Stm32LoaderError(QStringLiteral("Received NACK from bootloader"))),
         "the controller's bootloader refused a command (NACK)", {}},
        {"no bootloader", std::make_exception_ptr(Stm32LoaderError(QStringLiteral(
                              "Failed to synchronize with bootloader. Last error: Stm32LoaderError: Received NACK from bootloader"))),
         "the controller's bootloader did not answer (the controller is not in its bootloader, or this is not its port)", {}},
        {"silent controller", std::make_exception_ptr(Stm32LoaderError(QStringLiteral(
                                  "Serial port read error: Timeout waiting for 1 bytes (got 0)"))),
         "the controller stopped answering in the middle of the flash", {}},
        {"unplugged controller", std::make_exception_ptr(Stm32LoaderError(QStringLiteral(
                                     "Serial port read error: Qt SerialPort lost port /dev/ttyUSB0: Input/output error"))),
         "the connection to the controller was lost (was the cable pulled?)", {}},
        {"no board information", std::make_exception_ptr(sapi::SapiTimeoutError(0x56, 0x56, 2000ms)),
         "the device did not answer within 2000 ms (is it powered on, and is this its port?)", {}},
        {"CAN start refused", std::make_exception_ptr(hv::Error(QStringLiteral("FLASH_START failed after multiple attempts"))),
         "the controller did not accept the start of the flash (FLASH_START failed after multiple attempts)", {}},
        {"error frame", std::make_exception_ptr(sapi::SapiErrorResponseException(QStringLiteral("BasecamError(cmdId: 0x51)"))),
         "the device answered with an error: BasecamError(cmdId: 0x51)", {}},
        {"module timed out", std::make_exception_ptr(FlashTimeoutError(QStringLiteral("Timeout waiting for ACKs"), 2000ms)),
         "the module stopped answering in the middle of the flash (nothing for 2000 ms)", {}},
        {"module could not write", std::make_exception_ptr(FlashStatusError(sapi::DlStatus::rxOk, sapi::DlStatus::sectorWriteFailed)),
         "the module could not write its flash memory (module status 10)", {}},
        {"damaged data", std::make_exception_ptr(FlashStatusError(sapi::DlStatus::rxOk, sapi::DlStatus::invalidCrc)),
         "the module received damaged data (a checksum did not match); check the cable and the USB adapter (module status 2)", {}},
        {"firmware for another module", std::make_exception_ptr(FlashStatusError(sapi::DlStatus::sectorCplt, sapi::DlStatus::invalidTarget)),
         "the module refused the firmware as meant for another module (module status 5)", {}},
        {"out of step", std::make_exception_ptr(FlashStatusError(sapi::DlStatus::sectorCplt, sapi::DlStatus::rxOk)),
         "the module's answers fell out of step with the flash (status 0 where 1 was due)", {}},
        {"cancelled", std::make_exception_ptr(FlashCancelledException()), "the flash was cancelled.", {}},
        {"anything else keeps its text", std::make_exception_ptr(hv::Error(QStringLiteral("something odd"))), "something odd", {}},
    };
    // The checks are EXPECT, so a wrong wording in one case does not hide the later ones.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FlashFailureCause described = describeFlashFailure(c.error);
        EXPECT_EQ(described.cause, c.cause);
        EXPECT_EQ(described.hint, c.hint);
    }
    // A null exception_ptr must be caught before any rethrow, because std::rethrow_exception on it
    // is undefined behaviour.
    EXPECT_TRUE(describeFlashFailure(nullptr).cause.isEmpty());
}

// The optional GCU port decides the mode: without one the command says manual, with one it says
// auto and names the port. In the quoted path, the inner quote closes the quoting, follows as an
// escaped quote and opens it again; the C++ literal doubles the backslash.
TEST(FlashFailureCause, TheRecoveryCommandLineCanBeCopiedAsItIs)
{
    const std::optional<QString> none;
    EXPECT_EQ(controllerRecoveryCommand(QStringLiteral("fw/mcu.bin"), QStringLiteral("/dev/ttyUSB1"), none),
              "halvorine_update_tool flash fw/mcu.bin -p /dev/ttyUSB1 --recovery manual");
    // The colons in the firmware argument must not cause quoting.
    EXPECT_EQ(controllerRecoveryCommand(QStringLiteral("vlt:pkg:11"), QStringLiteral("COM4"), QStringLiteral("COM3")),
              "halvorine_update_tool flash vlt:pkg:11 -p COM4 --recovery auto --gcu-port COM3");
#ifndef Q_OS_WIN
    // A path the shell would split or expand is quoted.
    EXPECT_EQ(controllerRecoveryCommand(QStringLiteral("my fw/it's.bin"), QStringLiteral("/dev/ttyUSB1"), none),
              "halvorine_update_tool flash 'my fw/it'\\''s.bin' -p /dev/ttyUSB1 --recovery manual");
#endif
    const QStringList lines = controllerRecoveryLines(QStringLiteral("mcu.bin"), QStringLiteral("/dev/ttyUSB1"), none);
    // This is an ASSERT because lines[4] below would run past the end of a shorter list.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("without working firmware")));
    // With no GCU port, controllerRecoveryCommand gives the manual command alone, but these lines
    // offer both modes, with "auto" standing where a port name would go. The two leading spaces
    // are part of the expected text.
    EXPECT_EQ(lines[2], "  halvorine_update_tool flash mcu.bin -p /dev/ttyUSB1 --recovery auto --gcu-port auto");
    EXPECT_EQ(lines[4], "  halvorine_update_tool flash mcu.bin -p /dev/ttyUSB1 --recovery manual");
}

} // namespace
} // namespace hv::flashing
