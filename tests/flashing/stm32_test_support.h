#pragma once

// An in-process STM32 bootloader behind a fake port, for the bootloader client and the flashers
// that use it: the simulator's emulator answers what the client writes, from the event loop.

#include "devsim/stm32_bootloader_emulator.h"
#include "support/fake_byte_port.h"

#include <QTimer>

#include <memory>
#include <vector>

namespace hv::testing {

// What happened on a port, kept after the port is gone.
struct PortRecord {
    std::vector<QByteArray> writes;
    int opened = 0;
    int closed = 0;
    QByteArray written() const
    {
        QByteArray all;
        for (const QByteArray &w : writes)
            all += w;
        return all;
    }
};

// A fake port whose every write is answered by a bootloader emulator; `tamper` may rewrite
// (or drop) an answer before it is delivered.
class EmulatedBootloaderPort : public FakeBytePort {
public:
    EmulatedBootloaderPort(devsim::Stm32BootloaderEmulator *emulator, std::shared_ptr<PortRecord> record)
        : m_record(std::move(record))
    {
        ++m_record->opened;
        onWrite = [this, emulator](const QByteArray &bytes) {
            m_record->writes.push_back(bytes);
            QByteArray answer = emulator->feed(bytes);
            if (tamper)
                answer = tamper(answer);
            if (!answer.isEmpty())
                deliverLater(answer);
        };
        connect(this, &serial::BytePort::closed, this, [this] { ++m_record->closed; });
    }
    std::function<QByteArray(const QByteArray &)> tamper;

private:
    std::shared_ptr<PortRecord> m_record;
};

// A fake port with hand-written answers: each write gets the next scripted reply (none when
// the script has run out).
class ScriptedPort : public FakeBytePort {
public:
    explicit ScriptedPort(std::vector<QByteArray> replies) : m_replies(std::move(replies))
    {
        onWrite = [this](const QByteArray &) {
            if (m_next < m_replies.size() && !m_replies[m_next].isEmpty())
                deliverLater(m_replies[m_next]);
            ++m_next;
        };
    }

private:
    std::vector<QByteArray> m_replies;
    std::size_t m_next = 0;
};

} // namespace hv::testing
