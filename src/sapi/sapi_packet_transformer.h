#pragma once

#include "sapi/sapi_packet.h"

#include <QByteArray>

#include <exception>
#include <variant>
#include <vector>

namespace hv::sapi {

// One item of the received packet stream: a packet, or a framing/CRC failure
// (SapiFramingException, SapiCrcException) that does not end the stream.
using SapiStreamEvent = std::variant<SapiPacket, std::exception_ptr>;

// Cuts received byte blocks into SAPI packets; damaged frames become error events and the
// parser resynchronises on the next start char. Logger SapiPacketTransformer.
class SapiPacketTransformer {
public:
    // Appends the block and returns every packet and error it completes, in stream order.
    std::vector<SapiStreamEvent> feed(const QByteArray &block);

    // Bytes held while waiting for the rest of a frame.
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};

} // namespace hv::sapi
