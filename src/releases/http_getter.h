#pragma once

#include "releases/transfer_limits.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace hv::releases {

// What the release storage answered: status, body and the Content-Type header.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    qint64 bytes = 0; // body bytes received (also when they went to a sink)
};

// Takes the bytes of a 200 answer as they arrive instead of the response's body; may throw, which
// ends the transfer with that error.
using BodySink = std::function<void(QByteArrayView)>;

// How far a transfer has got: bytes received of the body, the size the answer announced (none
// when it did not), and the time since the request was sent.
struct TransferProgress {
    qint64 received = 0;
    std::optional<qint64> total;
    std::chrono::milliseconds elapsed{0};
};
// Told as the body of a 200 answer arrives (a file:// mirror's file: once, when it was read).
using TransferProgressSink = std::function<void(const TransferProgress &)>;

// Plain GET requests to the release storage: HTTPS with the system proxy and always-verified TLS
// (plus the CAs of HALVORINE_CA_FILE, installed at start-up), or a file:// mirror, where a
// missing file answers 404. A transfer that makes no progress for `stallLimit` fails, and so does
// one that passes its TransferLimits (ReleaseLimitError, naming the limit). Every getter of the
// process sends through one network access manager: each manager holds a thread, an event
// descriptor and its connections, which a watch that runs for weeks must not gather per product.
class HttpGetter {
public:
    static constexpr std::chrono::milliseconds kStallLimit{30000};

    explicit HttpGetter(std::chrono::milliseconds stallLimit = kStallLimit);

    // Any status comes back as a response; throws ReleaseNetworkError when there is none. With
    // a sink, the body of a 200 answer goes to it piece by piece and the response's body stays empty.
    // `progress` is told how far the body has got.
    QCoro::Task<HttpResponse> get(QUrl url, TransferLimits limits, BodySink sink = {}, TransferProgressSink progress = {});

    // The process is stopping (Ctrl-C on the command line): every transfer under way, of every
    // getter, ends at once (its reply is aborted) and every later one is refused; both throw
    // ReleaseStoppedError. There is no way back: the command ends.
    static void stopAll();

private:
    std::chrono::milliseconds m_stallLimit;
};

} // namespace hv::releases
