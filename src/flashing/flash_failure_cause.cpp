/*
 * Turns the exception that ended a flash into a sentence for the user, and answers whether a port
 * was lost or could not be opened. The exception pointer is rethrown and sorted by type;
 * bootloader failures are then sorted by their text and module failures by their status code.
 * Failures that match nothing keep their own text. It also composes the command lines that recover
 * a controller left erased.
 */
#include "flashing/flash_failure_cause.h"

#include "flashing/flash_errors.h"
#include "flashing/stm32_loader_error.h"
#include "sapi/sapi_errors.h"
#include "serial/port_lost_error.h"
#include "serial/port_open_error.h"
#include "services/console_output.h"
#include "services/logger.h"

#include <QRegularExpression>
#include <QStringList>

namespace hv::flashing {

namespace {

// The STM32 bootloader's failures are told apart by their texts, which the loader fixes.
QString stm32Cause(const QString &text)
{
    // Tested first because it is the one text with a value to extract: "Verification failed at
    // offset 512" is reported as a first difference at byte 512. The expression is static, so it
    // is built only once.
    static const QRegularExpression mismatch(QStringLiteral("Verification failed at offset (\\d+)"));
    if (const auto match = mismatch.match(text); match.hasMatch())
        return QStringLiteral("the controller's memory did not read back as written (first difference at byte %1)")
            .arg(match.captured(1));
    // The tests run in order and the first hit wins. A synchronization failure whose text also
    // mentions a NACK or a timeout is therefore still reported as a bootloader that did not
    // answer.
    if (text.contains(QLatin1String("Failed to synchronize with bootloader")))
        return QStringLiteral("the controller's bootloader did not answer (the controller is not in its bootloader, "
                              "or this is not its port)");
    if (text.contains(QLatin1String("NACK")))
        return QStringLiteral("the controller's bootloader refused a command (NACK)");
    if (text.contains(QLatin1String("Timeout waiting for")))
        return QStringLiteral("the controller stopped answering in the middle of the flash");
    if (text.contains(QLatin1String("lost port")) || text.contains(QLatin1String("write error")))
        return QStringLiteral("the connection to the controller was lost (was the cable pulled?)");
    if (text.contains(QLatin1String("Unknown response")))
        return QStringLiteral("the controller's bootloader gave an answer it should not give (%1)").arg(text);
    // An unmatched text is passed on unchanged, so rewording a loader message loses the friendly
    // cause but not the information.
    return text;
}

// What a module's download status means, for the status it sent where another was due.
QString moduleStatusCause(sapi::DlStatus expected, sapi::DlStatus received)
{
    using sapi::DlStatus;
    const QString code = QStringLiteral(" (module status %1)").arg(int(received));
    // There is no default case. The three statuses that are not failures break out to the
    // out-of-step sentence below, and so does a value outside the enumeration.
    switch (received) {
    case DlStatus::sectorWriteFailed:
        return QStringLiteral("the module could not write its flash memory") + code;
    case DlStatus::invalidCrc:
        return QStringLiteral("the module received damaged data (a checksum did not match); check the cable and the "
                              "USB adapter") + code;
    case DlStatus::missedBytes:
    case DlStatus::serialPacketLengthInvalid:
        return QStringLiteral("the module lost bytes on the line; check the cable and the USB adapter") + code;
    case DlStatus::invalidTarget:
        return QStringLiteral("the module refused the firmware as meant for another module") + code;
    case DlStatus::invalidSectorHeader:
    case DlStatus::invalidSector:
    case DlStatus::sectorSizeInvalid:
    case DlStatus::invalidBlockPointNo:
        return QStringLiteral("the module refused a block of the firmware as not fitting its memory") + code;
    case DlStatus::downloadNotActive:
        return QStringLiteral("the module had left its download mode (did it restart?)") + code;
    case DlStatus::invalidHdrSig:
    case DlStatus::invalidHdrRev:
    case DlStatus::invalidHdrLen:
        return QStringLiteral("the module refused the firmware's header (the file is damaged or for another module)") + code;
    case DlStatus::invalidSignature:
        return QStringLiteral("the module refused the firmware's signature") + code;
    case DlStatus::nullPointer:
        return QStringLiteral("the module reported an internal fault") + code;
    // A status code that dlResponseStatus does not know also arrives here, because it is read as
    // rxOk. If sectorCplt was due, the user then sees the number of rxOk where that of sectorCplt
    // was expected.
    case DlStatus::rxOk:
    case DlStatus::sectorCplt:
    case DlStatus::activating:
        break;
    }
    // An answer that is not a failure, but not the one due: the module and the tool are out of step.
    return QStringLiteral("the module's answers fell out of step with the flash (status %1 where %2 was due)")
        .arg(int(received))
        .arg(int(expected));
}

} // namespace

// Rethrowing is the way to reach the type behind an exception pointer. Handlers are tried from top
// to bottom, so specific types must stay above std::exception, or their own wording would never be
// used. A null pointer yields an empty cause and hint. Only a port that would not open supplies a
// hint.
FlashFailureCause describeFlashFailure(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const serial::PortOpenError &e) {
        return {e.causeLine(), e.failure().hint};
    } catch (const FlashCancelledException &) {
        return {QStringLiteral("the flash was cancelled."), {}};
    } catch (const Stm32LoaderError &e) {
        return {stm32Cause(e.text()), {}};
    } catch (const sapi::SapiTimeoutError &e) {
        return {QStringLiteral("the device did not answer within %1 ms (is it powered on, and is this its port?)")
                    .arg(e.timeout().count()),
                {}};
    } catch (const FlashTimeoutError &e) {
        return {QStringLiteral("the module stopped answering in the middle of the flash (nothing for %1 ms)")
                    .arg(e.timeout().count()),
                {}};
    } catch (const FlashStatusError &e) {
        return {moduleStatusCause(e.expected(), e.received()), {}};
    } catch (const sapi::SapiErrorResponseException &e) {
        // Drops the class name and fixed wording at the front of the text, so that only the
        // device's response is shown. A text without this prefix is used whole.
        static const QString prefix = QStringLiteral("SapiErrorResponseException: Received error response: ");
        const QString response = e.text().startsWith(prefix) ? e.text().mid(prefix.size()) : e.text();
        return {QStringLiteral("the device answered with an error: %1").arg(response), {}};
    } catch (const std::exception &e) {
        // Failures without a handler of their own are recognized by text here. The start failure
        // must match exactly, while the lost connection needs only a fragment and keeps the full
        // text after the cause.
        const QString text = services::errorText(e);
        if (text == QLatin1String("FLASH_START failed after multiple attempts"))
            return {QStringLiteral("the controller did not accept the start of the flash "
                                   "(FLASH_START failed after multiple attempts)"),
                    {}};
        if (text.contains(QLatin1String("lost port")) || text.contains(QLatin1String("write failed")))
            return {QStringLiteral("the connection to the device was lost (was the cable pulled?): %1").arg(text), {}};
        return {text, {}};
    } catch (...) {
    }
    // Reached only for a thrown object that is not a std::exception, which has no text to show.
    return {QStringLiteral("an unknown failure"), {}};
}

// A port that failed to open counts as lost only when the problem is that it is missing. With any
// other open problem the answer is false, as it is for a null pointer and for other exceptions.
bool isPortLost(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const serial::PortLostError &) {
        return true;
    } catch (const Stm32PortLostError &) {
        return true;
    } catch (const serial::PortOpenError &e) {
        return e.failure().problem == serial::PortOpenProblem::missing;
    } catch (...) {
    }
    return false;
}

// True for each open problem, a missing port included, so for that one case isPortLost is true as
// well. Callers that treat the two differently must mind which they ask first.
bool isPortOpenFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const serial::PortOpenError &) {
        return true;
    } catch (...) {
    }
    return false;
}

// The image source and both port names pass through shellArgument, as the line is meant to be
// pasted into a shell. Whether gcuPort holds a value decides the mode; its content is not checked.
QString controllerRecoveryCommand(const QString &firmwareSource, const QString &port,
                                  const std::optional<QString> &gcuPort)
{
    QString line = QStringLiteral("halvorine_update_tool flash %1 -p %2").arg(services::shellArgument(firmwareSource), services::shellArgument(port));
    if (gcuPort)
        return line + QStringLiteral(" --recovery auto --gcu-port %1").arg(services::shellArgument(*gcuPort));
    return line + QStringLiteral(" --recovery manual");
}

// Offers both ways back. The first command needs a control unit port, so a missing one becomes
// "auto". The second passes nullopt on purpose, even when gcuPort is known, because that selects
// manual recovery.
QStringList controllerRecoveryLines(const QString &firmwareSource, const QString &port,
                                    const std::optional<QString> &gcuPort)
{
    return {QStringLiteral("The stabilization controller was erased and is left without working firmware; it will not "
                           "start until it is flashed completely."),
            QStringLiteral("Recover it through the gimbal control unit (works after a power cycle too):"),
            QStringLiteral("  ") + controllerRecoveryCommand(firmwareSource, port, gcuPort.value_or(QStringLiteral("auto"))),
            QStringLiteral("or, while the controller still sits in its bootloader (not powered off since):"),
            QStringLiteral("  ") + controllerRecoveryCommand(firmwareSource, port, std::nullopt)};
}

} // namespace hv::flashing
