#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>

namespace hv::releases {

// What the release storage answered: status, body and the Content-Type header.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Plain GET requests to the release storage: HTTPS with the system proxy and always-verified TLS
// (plus the CAs of HALVORINE_CA_FILE, installed at start-up), or a file:// mirror, where a
// missing file answers 404. A transfer that makes no progress for `stallLimit` fails.
class HttpGetter {
public:
    static constexpr std::chrono::milliseconds kStallLimit{30000};

    explicit HttpGetter(std::chrono::milliseconds stallLimit = kStallLimit);

    // Any status comes back as a response; throws ReleaseNetworkError when there is none.
    QCoro::Task<HttpResponse> get(QUrl url);

private:
    std::chrono::milliseconds m_stallLimit;
    QNetworkAccessManager m_network;
};

} // namespace hv::releases
