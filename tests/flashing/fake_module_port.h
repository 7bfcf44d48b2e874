#pragma once

// An in-process SAPI module for flasher tests: a BytePort that reads the flasher's frames,
// answers segment writes and activations as a module would, plays scripted faults by segment
// number, and records everything into a record that outlives the port.

#include "sapi/sapi_packet.h"
#include "sapi/sapi_packet_transformer.h"
#include "serial/byte_port.h"
#include "services/error.h"

#include <QTimer>
#include <QtEndian>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace hv::testing {

// Faults and behaviour of the module; segments are counted from 1.
struct ModuleScript {
    std::map<int, int> statusAt{};            // answer this status code instead of the right one
    std::set<int> dropAnswerAt{};             // no answer at all for this segment
    std::map<int, QByteArray> payloadAt{};    // answer this raw DL payload (e.g. too short)
    int vanishAt = 0;                       // the link breaks when this segment arrives
    // The segment is taken but not answered, and the link breaks this long after it arrived.
    std::map<int, std::chrono::milliseconds> vanishAfter{};
    std::chrono::milliseconds firstAnswerDelay{0}; // the erase: the first segment's answer comes late
    bool answerActivate = true;
    std::function<void(int segment)> onSegment{}; // runs when a segment arrives, before it is answered
};

struct ModuleRecord {
    struct Segment {
        std::uint32_t sectorLength = 0, offset = 0, sectorIndex = 0;
        int target = 0;
        int length = 0;
        QByteArray data;
        int answeredBefore = 0; // answers delivered when this segment was written
    };
    std::vector<Segment> segments;
    std::vector<sapi::SapiPacket> frames;
    std::optional<std::pair<std::uint32_t, int>> activation; // image length, target
    int activationAnsweredBefore = -1;
    std::vector<int> aborts; // target numbers
    int answersDelivered = 0;
    int opened = 0;
    int closed = 0;

    // Segments after which the flasher waited for every answer so far before writing again,
    // counted from 1; the activation counts as the write after the last segment.
    std::vector<int> waitsAfter() const
    {
        std::vector<int> waits;
        for (std::size_t i = 1; i <= segments.size(); ++i) {
            const int next = i < segments.size() ? segments[i].answeredBefore : activationAnsweredBefore;
            if (next == static_cast<int>(i))
                waits.push_back(static_cast<int>(i));
        }
        return waits;
    }

    // The sectors put together from the segments, in sector order.
    QByteArray image() const
    {
        std::map<std::uint32_t, QByteArray> sectors;
        for (const Segment &s : segments) {
            QByteArray &sector = sectors[s.sectorIndex];
            if (sector.size() < static_cast<qsizetype>(s.sectorLength))
                sector.resize(s.sectorLength, '\0');
            sector.replace(s.offset, s.length, s.data);
        }
        QByteArray all;
        for (const auto &[index, sector] : sectors)
            all += sector;
        return all;
    }
};

class FakeModulePort : public serial::BytePort {
public:
    FakeModulePort(QString name, ModuleScript script, std::shared_ptr<ModuleRecord> record)
        : m_name(std::move(name)), m_script(std::move(script)), m_record(std::move(record))
    {
        ++m_record->opened;
    }
    ~FakeModulePort() override { close(); }

    QString name() const override { return m_name; }
    bool isOpen() const override { return m_open; }

    void write(const QByteArray &bytes) override
    {
        if (!m_open)
            return;
        for (auto &event : m_parser.feed(bytes)) {
            if (auto *packet = std::get_if<sapi::SapiPacket>(&event))
                onPacket(*packet);
            if (!m_open)
                return;
        }
    }

    void close() override
    {
        if (!m_open)
            return;
        m_open = false;
        ++m_record->closed;
        emit closed();
    }

private:
    void vanish()
    {
        if (!m_open)
            return;
        m_open = false;
        ++m_record->closed;
        emit failed(QStringLiteral("fake module vanished"));
        emit closed();
    }

    void onPacket(const sapi::SapiPacket &packet)
    {
        m_record->frames.push_back(packet);
        const QByteArray &p = packet.payload;
        switch (packet.commandId) {
        case 0x02: {
            ModuleRecord::Segment s;
            s.sectorLength = qFromLittleEndian<quint32>(p.constData());
            s.offset = qFromLittleEndian<quint32>(p.constData() + 4);
            s.sectorIndex = qFromLittleEndian<quint32>(p.constData() + 8);
            s.target = static_cast<std::uint8_t>(p[12]);
            s.length = qFromLittleEndian<quint16>(p.constData() + 14);
            s.data = p.mid(16);
            s.answeredBefore = m_record->answersDelivered;
            m_record->segments.push_back(s);
            const int n = static_cast<int>(m_record->segments.size());
            if (n == m_script.vanishAt) {
                vanish();
                return;
            }
            if (auto it = m_script.vanishAfter.find(n); it != m_script.vanishAfter.end()) {
                QTimer::singleShot(it->second, this, [this] { vanish(); });
                return;
            }
            if (m_script.onSegment)
                m_script.onSegment(n);
            if (m_script.dropAnswerAt.count(n))
                return;
            QByteArray answer(2, '\0');
            answer[0] = static_cast<char>(s.target);
            answer[1] = static_cast<char>(s.offset + s.length == s.sectorLength ? 1 : 0);
            if (auto it = m_script.statusAt.find(n); it != m_script.statusAt.end())
                answer[1] = static_cast<char>(it->second);
            if (auto it = m_script.payloadAt.find(n); it != m_script.payloadAt.end())
                answer = it->second;
            answerLater(answer, n == 1 ? m_script.firstAnswerDelay : std::chrono::milliseconds(0));
            break;
        }
        case 0x03:
            m_record->activation = {qFromLittleEndian<quint32>(p.constData()), static_cast<std::uint8_t>(p[4])};
            m_record->activationAnsweredBefore = m_record->answersDelivered;
            if (m_script.answerActivate)
                answerLater(QByteArray::fromHex("0003"), std::chrono::milliseconds(0));
            break;
        case 0x05:
            m_record->aborts.push_back(static_cast<std::uint8_t>(p[0]));
            break;
        default:
            break;
        }
    }

    // Answers come from the event loop, as bytes from a real port do.
    void answerLater(const QByteArray &payload, std::chrono::milliseconds delay)
    {
        const QByteArray frame = sapi::encodeSapiPacket(sapi::SapiPacket{0x04, payload});
        QTimer::singleShot(delay, this, [this, frame] {
            if (!m_open)
                return;
            ++m_record->answersDelivered;
            emit bytesArrived(frame);
        });
    }

    QString m_name;
    ModuleScript m_script;
    std::shared_ptr<ModuleRecord> m_record;
    sapi::SapiPacketTransformer m_parser;
    bool m_open = true;
};

} // namespace hv::testing
