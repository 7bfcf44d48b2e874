#pragma once

#include "serial/byte_port.h"

#include <QPointer>

namespace hv::serial {

// The output side of a port as protocol clients use it: every write failure becomes one
// hv::Error "Qt SerialPort write failed: {cause}"; writes to a closed or deleted port do nothing.
class SerialPortSink {
public:
    explicit SerialPortSink(BytePort *port) : m_port(port) {}

    void add(const QByteArray &bytes);

private:
    QPointer<BytePort> m_port;
};

} // namespace hv::serial
