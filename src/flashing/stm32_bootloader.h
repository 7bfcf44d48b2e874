#pragma once

#include "flashing/event_gate.h"
#include "flashing/stm32_command.h"
#include "serial/byte_port.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <QTimer>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <optional>
#include <type_traits>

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
// A waiting read resumes inside the port's data signal, without a trip through the event loop
// (a 256 KiB image takes some 6,000 answers): whoever owns the client and the port must let
// them go with deleteLater(), since the sequence may end inside that signal.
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
    // Suspends the sequence until the buffer holds `count` bytes. Resumed without them, the link
    // failed or the time-out passed, and await_resume throws that read error. No coroutine frame
    // of its own (a 256 KiB image waits some 6,000 times) and no owning members: co_await on a
    // temporary awaiter must stay trivially destructible with this compiler and QCoro.
    struct Arrival {
        Stm32Bootloader *self;
        qsizetype count;
        std::chrono::milliseconds timeout;
        bool await_ready() const noexcept { return self->m_buffer.size() >= count; }
        bool await_suspend(std::coroutine_handle<> handle) { return self->suspendReader(handle, count, timeout); }
        void await_resume() const { self->checkArrival(count); }
    };
    // The wait for one ACK: the answer byte is taken, logged and judged on resumption.
    struct AckArrival : Arrival {
        void await_resume() const
        {
            Arrival::await_resume();
            self->takeAck();
        }
    };
    static_assert(std::is_trivially_destructible_v<AckArrival>);

    void resumeReader();
    void onBytes(const QByteArray &bytes);
    void send(const QByteArray &bytes);
    bool suspendReader(std::coroutine_handle<> handle, qsizetype count, std::chrono::milliseconds timeout);
    void checkArrival(qsizetype count) const;
    QByteArray take(qsizetype count);
    void takeAck();
    QCoro::Task<QByteArray> receive(int count, std::chrono::milliseconds timeout);
    AckArrival waitForAck() { return AckArrival{{this, 1, m_timeouts.ack}}; }
    AckArrival sendCommand(Stm32Command command);
    AckArrival sendAddress(std::uint32_t address);

    QPointer<serial::BytePort> m_port;
    Stm32Timeouts m_timeouts;
    QByteArray m_buffer;
    std::optional<QString> m_linkFailure;
    EventGate m_gate; // plain pauses (between synchronisation attempts)
    QTimer m_readTimer;
    QDeadlineTimer m_deadline; // of the current wait
    QDeadlineTimer m_timerDue; // when m_readTimer fires, kept here rather than asked of the event loop
    std::coroutine_handle<> m_reader;
    qsizetype m_wanted = 0;
    QMetaObject::Connection m_bytes;
    QMetaObject::Connection m_failed;
    bool m_extendedErase = false;
};

} // namespace hv::flashing
