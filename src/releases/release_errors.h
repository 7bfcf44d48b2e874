#pragma once

#include "services/error.h"

namespace hv::releases {

// No connection could be made, the connection failed, or a transfer stalled.
HV_DECLARE_ERROR(ReleaseNetworkError, hv::Error)

// The release storage answered with a status other than 200.
class ReleaseHttpError : public hv::Error {
public:
    ReleaseHttpError(const QString &message, int status) : hv::Error("ReleaseHttpError", message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// A transfer ended, or refused before it began, because the process is stopping (Ctrl-C).
HV_DECLARE_ERROR(ReleaseStoppedError, ReleaseNetworkError)

// A document or file that does not have the expected form or content (bad JSON, missing key,
// wrong type, unknown product, digest mismatch, a name that is not a single path segment).
HV_DECLARE_ERROR(ReleaseFormatError, hv::Error)

// A transfer ended by one of its bounds: more bytes than its size limit (sent or announced), or
// longer than its deadline. The message names the limit.
HV_DECLARE_ERROR(ReleaseLimitError, ReleaseNetworkError)

// A signed release document refused: unsigned, signed by a key that is not trusted (unknown,
// expired, revoked), a signature that does not match, made for another document, or older than
// one already accepted. message() is the line the user is shown.
class ReleaseSignatureError : public ReleaseFormatError {
public:
    explicit ReleaseSignatureError(const QString &message) : ReleaseFormatError("ReleaseSignatureError", message), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The firmware cache folder cannot be used safely (a symbolic link, another user's folder, a
// folder others may write to) or a file operation in it failed.
HV_DECLARE_ERROR(FirmwareCacheError, hv::Error)

} // namespace hv::releases
