#pragma once

#include "serial/byte_port.h"
#include "services/error.h"

#include <QByteArray>
#include <QTimer>

#include <functional>
#include <vector>

namespace hv::testing {

// An in-process BytePort: records what protocol code writes and lets the test deliver bytes,
// break the link, or script answers to each write.
class FakeBytePort : public serial::BytePort {
public:
    explicit FakeBytePort(QString name = QStringLiteral("FAKE0")) : m_name(std::move(name)) {}

    QString name() const override { return m_name; }
    bool isOpen() const override { return m_open; }

    void write(const QByteArray &bytes) override
    {
        if (!m_open)
            return;
        if (failWrites)
            throw hv::Error(QStringLiteral("fake write refused"));
        writes.push_back(bytes);
        if (onWrite)
            onWrite(bytes);
    }

    void close() override
    {
        if (!m_open)
            return;
        m_open = false;
        ++closeCount;
        emit closed();
    }

    // Delivers bytes now, as the port's data event would.
    void deliver(const QByteArray &bytes) { emit bytesArrived(bytes); }
    // Delivers bytes from the event loop, after the current call returns.
    void deliverLater(const QByteArray &bytes, int delayMs = 0)
    {
        QTimer::singleShot(delayMs, this, [this, bytes] { deliver(bytes); });
    }
    // The peer vanished: closed, then failed, as the real port reports it.
    void breakLink(const QString &reason = QStringLiteral("peer gone"))
    {
        m_open = false;
        emit failed(reason);
        emit closed();
    }

    std::vector<QByteArray> writes;
    std::function<void(const QByteArray &)> onWrite;
    bool failWrites = false;
    int closeCount = 0;

private:
    QString m_name;
    bool m_open = true;
};

} // namespace hv::testing
