#pragma once

#include "sapi/download_response.h"
#include "services/error.h"

#include <QString>

#include <chrono>

// The failures of a flash. Grouped because each is a few lines and callers catch them together.
namespace hv::flashing {

// The flash stopped because cancel() was called; its text is what users see: "Operation cancelled".
class FlashCancelledException : public hv::Error {
public:
    FlashCancelledException() : hv::Error(QStringLiteral("Operation cancelled")) {}
};

// A wait for the module ran out ("Timeout waiting for ACKs", "Erase timed out"); plain text.
class FlashTimeoutError : public hv::Error {
public:
    FlashTimeoutError(const QString &message, std::chrono::milliseconds timeout) : hv::Error(message), m_timeout(timeout)
    {
    }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    std::chrono::milliseconds m_timeout;
};

// The module answered with another status than the one expected; plain text
// "Flash Error: Expected {expected}, got {received}" with the statuses' text forms.
class FlashStatusError : public hv::Error {
public:
    FlashStatusError(sapi::DlStatus expected, sapi::DlStatus received)
        : hv::Error(QStringLiteral("Flash Error: Expected %1, got %2")
                        .arg(sapi::dlStatusText(expected), sapi::dlStatusText(received))),
          m_expected(expected), m_received(received)
    {
    }
    sapi::DlStatus expected() const { return m_expected; }
    sapi::DlStatus received() const { return m_received; }

private:
    sapi::DlStatus m_expected;
    sapi::DlStatus m_received;
};

// The module sent something the download protocol cannot carry (a DL response without status).
HV_DECLARE_ERROR(FlashProtocolError, hv::Error)

// A target whose flasher this build does not provide; plain text "Flashing {target} is not supported yet".
class UnsupportedFlasherError : public hv::Error {
public:
    using hv::Error::Error;
};

} // namespace hv::flashing
