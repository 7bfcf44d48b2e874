#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace hv::serial {

// An open byte link to one device: the seam between protocol code and a real serial port
// (or an in-process test double).
class BytePort : public QObject {
    Q_OBJECT
public:
    explicit BytePort(QObject *parent = nullptr) : QObject(parent) {}
    ~BytePort() override = default;

    // The name the port was opened with ("COM7", "/dev/pts/3").
    virtual QString name() const = 0;
    virtual bool isOpen() const = 0;

    // Queues the bytes for sending. Does nothing once the port is closed; throws hv::Error
    // when the port refuses the bytes.
    virtual void write(const QByteArray &bytes) = 0;

    // Releases the device. Safe to call more than once; emits closed() on the first call only.
    virtual void close() = 0;

signals:
    // Received bytes, in arrival order, as the link delivered them (any block size).
    void bytesArrived(const QByteArray &bytes);
    // The link broke (device unplugged, peer gone). The port is already closed when this fires.
    void failed(const QString &reason);
    void closed();
};

} // namespace hv::serial
