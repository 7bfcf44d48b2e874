#pragma once

#include "serial/byte_port.h"
#include "serial/line_settings.h"

#include <QSerialPort>

#include <memory>

namespace hv::serial {

// A BytePort on a real serial port (Qt SerialPort).
class SerialPort : public BytePort {
    Q_OBJECT
public:
    // Opens the port with the settings; throws hv::Error "Qt SerialPort could not open port {name}"
    // when it cannot be had (missing, busy, no permission).
    static std::unique_ptr<SerialPort> open(const QString &name, const LineSettings &settings);

    ~SerialPort() override;

    QString name() const override { return m_name; }
    bool isOpen() const override;
    void write(const QByteArray &bytes) override;
    void close() override;

private:
    SerialPort(const QString &name, const LineSettings &settings);
    void onError(QSerialPort::SerialPortError error);

    QString m_name;
    QSerialPort m_port;
    bool m_closed = false;
};

} // namespace hv::serial
