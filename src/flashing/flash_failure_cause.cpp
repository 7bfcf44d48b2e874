#include "flashing/flash_failure_cause.h"

#include "flashing/flash_errors.h"
#include "flashing/stm32_loader_error.h"
#include "sapi/sapi_errors.h"
#include "serial/port_lost_error.h"
#include "serial/port_open_error.h"
#include "services/logger.h"

#include <QRegularExpression>
#include <QStringList>

namespace hv::flashing {

namespace {

// The STM32 bootloader's failures are told apart by their texts, which the loader fixes.
QString stm32Cause(const QString &text)
{
    static const QRegularExpression mismatch(QStringLiteral("Verification failed at offset (\\d+)"));
    if (const auto match = mismatch.match(text); match.hasMatch())
        return QStringLiteral("the controller's memory did not read back as written (first difference at byte %1)")
            .arg(match.captured(1));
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
    return text;
}

QString quoted(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[\\s\"'$`\\\\]"))))
        return argument;
#ifdef Q_OS_WIN
    return QLatin1Char('"') + argument + QLatin1Char('"');
#else
    QString escaped = argument;
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
#endif
}

} // namespace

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
        return {QStringLiteral("the module stopped answering: %1").arg(e.text()), {}};
    } catch (const FlashStatusError &e) {
        return {QStringLiteral("the module reported a failure: %1").arg(e.text()), {}};
    } catch (const sapi::SapiErrorResponseException &e) {
        static const QString prefix = QStringLiteral("SapiErrorResponseException: Received error response: ");
        const QString response = e.text().startsWith(prefix) ? e.text().mid(prefix.size()) : e.text();
        return {QStringLiteral("the device answered with an error: %1").arg(response), {}};
    } catch (const std::exception &e) {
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
    return {QStringLiteral("an unknown failure"), {}};
}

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

QString controllerRecoveryCommand(const QString &firmwareSource, const QString &port,
                                  const std::optional<QString> &gcuPort)
{
    QString line = QStringLiteral("halvorine_update_tool flash %1 -p %2").arg(quoted(firmwareSource), quoted(port));
    if (gcuPort)
        return line + QStringLiteral(" --recovery auto --gcu-port %1").arg(quoted(*gcuPort));
    return line + QStringLiteral(" --recovery manual");
}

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
