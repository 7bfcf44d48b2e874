/*
 * Opens and closes serial ports and logs how long each took. The three named openers differ only
 * in the LineSettings they hand to openPort(), while closePort() turns a failure into false.
 */
#include "serial/serial_helpers.h"

#include "serial/serial_port.h"
#include "services/logger_names.h"

#include <QElapsedTimer>

namespace hv::serial {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::serialHelpers);
}
} // namespace

std::unique_ptr<BytePort> openPort(const QString &portName, const LineSettings &settings)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    auto port = SerialPort::open(portName, settings);
    // Reached only when open() returned: a failed open throws past this line, so no success is
    // logged.
    log().fine(QStringLiteral("Opened %1 serial port %2 in %3ms")
                   .arg(settings.kindName, portName, QString::number(stopwatch.elapsed())));
    return port;
}

std::unique_ptr<BytePort> openHalvorinePort(const QString &portName)
{
    return openPort(portName, LineSettings::halvorine());
}

std::unique_ptr<BytePort> openBasecamPort(const QString &portName)
{
    return openPort(portName, LineSettings::basecam());
}

std::unique_ptr<BytePort> openDfuPort(const QString &portName)
{
    return openPort(portName, LineSettings::dfu());
}

// Takes a plain pointer and does not free the port; its owner still has to.
bool closePort(BytePort *port) noexcept
{
    try {
        if (!port) {
            log().warning(QStringLiteral("Attempted to close a missing Qt SerialPort port; handled"));
            return false;
        }
        QElapsedTimer stopwatch;
        stopwatch.start();
        port->close();
        log().fine(QStringLiteral("Closed serial port in %1ms").arg(stopwatch.elapsed()));
        return true;
    } catch (const std::exception &e) {
        // Building or writing the log line may throw too, and an exception leaving a noexcept
        // function would end the program, so it is swallowed here.
        try {
            log().warning(QStringLiteral("Exception during port close: %1. We handled it gracefully.")
                              .arg(services::errorText(e)));
        } catch (...) {
        }
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace hv::serial
