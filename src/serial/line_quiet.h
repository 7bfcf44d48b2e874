#pragma once

#include "serial/byte_port.h"

#include <QCoroTask>

#include <chrono>

namespace hv::serial {

// After an abort or a failed attempt a module may still be answering what it had received; a
// USB-serial adapter (or a pseudo-terminal) keeps those bytes for whoever opens the port next,
// who would read them as answers to its own requests. Discards what arrives until the line has
// been quiet for `quiet`, or `limit` has passed, or the port is closed; returns the bytes
// discarded. Logs at FINE (logger SerialHelpers) when it discarded anything.
QCoro::Task<qint64> waitUntilQuiet(BytePort &port, std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                                   std::chrono::milliseconds limit = std::chrono::seconds(1));

} // namespace hv::serial
