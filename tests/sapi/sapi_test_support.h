#pragma once

#include "sapi/sapi_packet.h"
#include "sapi/sapi_packet_transformer.h"
#include "services/logging_service.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <ostream>
#include <vector>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace hv::testing {

inline QByteArray hexFrame(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

inline QByteArray frameOf(std::uint8_t cmd, const QByteArray &payload)
{
    return sapi::encodeSapiPacket(sapi::SapiPacket{cmd, payload});
}

// The text of an error event ("SapiCrcException: Packet CRC mismatch (Cmd: 0x9)").
inline QString errorTextOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Events rendered as text: a packet as its text form and its payload in hex, an error as its text.
inline QStringList describe(const std::vector<sapi::SapiStreamEvent> &events)
{
    QStringList out;
    for (const auto &event : events) {
        if (const auto *packet = std::get_if<sapi::SapiPacket>(&event))
            out << packet->text() + QLatin1Char(' ') + QString::fromLatin1(packet->payload.toHex());
        else
            out << errorTextOf(std::get<std::exception_ptr>(event));
    }
    return out;
}

// Log lines recorded since construction, as "LEVEL logger: message".
class LogCapture {
public:
    LogCapture() : m_start(services::LoggingService::instance().records().size()) {}
    QStringList lines(const QString &logger = {}) const
    {
        QStringList out;
        const auto &records = services::LoggingService::instance().records();
        for (std::size_t i = m_start; i < records.size(); ++i)
            if (logger.isEmpty() || records[i].logger == logger)
                out << services::levelName(records[i].level) + QLatin1Char(' ') + records[i].logger + QStringLiteral(": ")
                           + records[i].message;
        return out;
    }

private:
    std::size_t m_start;
};

} // namespace hv::testing
