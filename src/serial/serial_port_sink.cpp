/*
 * Passes bytes on to a port, once it has checked that the port still exists and is open.
 */
#include "serial/serial_port_sink.h"

#include "services/error.h"
#include "services/logger.h"

namespace hv::serial {

void SerialPortSink::add(const QByteArray &bytes)
{
    // The QPointer turns null when the port object is deleted, so it is tested before isOpen().
    if (!m_port || !m_port->isOpen())
        return;
    try {
        m_port->write(bytes);
    } catch (const std::exception &e) {
        throw hv::Error(QStringLiteral("Qt SerialPort write failed: %1").arg(services::errorText(e)));
    }
}

} // namespace hv::serial
