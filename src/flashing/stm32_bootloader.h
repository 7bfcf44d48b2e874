#pragma once

#include "flashing/event_gate.h"
#include "flashing/stm32_command.h"
#include "serial/byte_port.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <optional>

namespace hv::flashing {

// The waits of the bootloader conversation; the defaults are the protocol's, tests shorten them.
struct Stm32Timeouts {
    std::chrono::milliseconds read{1000};
    std::chrono::milliseconds ack{2000};
    std::chrono::milliseconds syncRetryDelay{200};
    std::chrono::milliseconds extendedErase{60000};
};

// Client of the STM32 system-memory USART bootloader (AN3155) on an open port: one function per
// command, built from send, receive-exactly-n and wait-for-ACK. Failures are Stm32LoaderError.
// Logger Stm32Bootloader. Does not own the port; close the client first, then the port.
class Stm32Bootloader : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint32_t kFlashBase = 0x08000000;
    static constexpr int kBlockLimit = 256;
    static constexpr int kSyncAttempts = 5;

    explicit Stm32Bootloader(serial::BytePort *port, Stm32Timeouts timeouts = {}, QObject *parent = nullptr);

    QCoro::Task<> sync();
    // The bootloader version; notes whether the extended erase is offered.
    QCoro::Task<int> get();
    // The device id, 0 when the answer carries fewer than two id bytes.
    QCoro::Task<int> getId();
    QCoro::Task<> eraseAll();
    QCoro::Task<> writeMemory(std::uint32_t address, QByteArray data);
    QCoro::Task<QByteArray> readMemory(std::uint32_t address, int count);
    QCoro::Task<> go(std::uint32_t address);
    // Stops collecting received bytes and empties the buffer.
    void close();

    bool extendedEraseSupported() const { return m_extendedErase; }

private:
    void onBytes(const QByteArray &bytes);
    void send(const QByteArray &bytes);
    QCoro::Task<QByteArray> receive(int count, std::chrono::milliseconds timeout);
    QCoro::Task<> waitForAck();
    QCoro::Task<> sendCommand(Stm32Command command);
    QCoro::Task<> sendAddress(std::uint32_t address);

    QPointer<serial::BytePort> m_port;
    Stm32Timeouts m_timeouts;
    QByteArray m_buffer;
    std::optional<QString> m_linkFailure;
    EventGate m_gate;
    QMetaObject::Connection m_bytes;
    QMetaObject::Connection m_failed;
    bool m_extendedErase = false;
};

} // namespace hv::flashing
