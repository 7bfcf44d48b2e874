#pragma once

#include "sapi/sapi_packet.h"
#include "sapi/sapi_packet_transformer.h"
#include "services/logging_service.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <ostream>
#include <vector>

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

} // namespace hv::testing
