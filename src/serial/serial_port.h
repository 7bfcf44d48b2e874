#pragma once

#include "serial/byte_port.h"
#include "serial/line_settings.h"

#include <QSerialPort>
#include <QSocketNotifier>

#include <memory>
#include <optional>

namespace hv::serial {

// A BytePort on a real serial port (Qt SerialPort).
class SerialPort : public BytePort {
    Q_OBJECT
public:
    // Opens the port with the settings; throws PortOpenError "Qt SerialPort could not open port {name}"
    // when it cannot be had (missing, busy, no permission, or the same device already open in this
    // process under another name). Closing it puts back the line settings it had before.
    static std::unique_ptr<SerialPort> open(const QString &name, const LineSettings &settings);

    ~SerialPort() override;

    QString name() const override { return m_name; }
    bool isOpen() const override;
    void write(const QByteArray &bytes) override;
    void close() override;

private:
    SerialPort(const QString &name, const LineSettings &settings);
    void onError(QSerialPort::SerialPortError error);
    void closeNotifier();
    // Closes the device (if open) and lets it be opened again.
    void closeLine();
#ifdef Q_OS_UNIX
    // Writes what the driver takes now (the whole block, a part, or nothing); throws on a failed write.
    qsizetype writeSome(const char *data, qsizetype size);
    void writePending();
    void onWriteFailed(const QString &reason);
#endif

    QString m_name;
    QSerialPort m_port;
    bool m_closed = false;
    QByteArray m_pending;                    // bytes the driver has not taken yet, in order
    QSocketNotifier *m_writable = nullptr;   // on only while bytes are pending
    std::optional<quint64> m_device;         // the terminal's device number while this holds it
};

} // namespace hv::serial
