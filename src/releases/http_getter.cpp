#include "releases/http_getter.h"

#include "releases/release_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <coroutine>

namespace hv::releases {

namespace {
// Waits for a reply to finish. Holds a plain pointer only: an awaiter with a non-trivial
// destructor can be released twice by g++ 12 when it is a temporary.
struct ReplyFinished {
    QNetworkReply *reply;
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QObject::connect(reply, &QNetworkReply::finished, reply, [handle] { handle.resume(); },
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

HttpResponse readMirrorFile(const QUrl &url)
{
    const QString path = url.toLocalFile();
    HttpResponse response;
    if (!QFileInfo(path).isFile()) {
        response.status = 404;
        return response;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReleaseNetworkError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    response.body = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ReleaseNetworkError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    response.status = 200;
    if (path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        response.contentType = "application/json";
    return response;
}
} // namespace

HttpGetter::HttpGetter(std::chrono::milliseconds stallLimit) : m_stallLimit(stallLimit)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QCoro::Task<HttpResponse> HttpGetter::get(QUrl url)
{
    if (url.isLocalFile())
        co_return readMirrorFile(url);

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_stallLimit.count()));
    QNetworkReply *reply = m_network.get(request);
    co_await ReplyFinished{reply};
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError) {
        // A status other than 200 is the server's answer; anything else (a refused connection,
        // TLS failure, a stall, a body cut short after a 200) is a network failure.
        if (status.isValid() && status.toInt() != 200)
            co_return HttpResponse{status.toInt(), {}, {}};
        const bool stalled = reply->error() == QNetworkReply::OperationCanceledError;
        throw ReleaseNetworkError(stalled ? QStringLiteral("No progress for %1 ms while fetching %2")
                                                .arg(m_stallLimit.count())
                                                .arg(url.toDisplayString())
                                          : QStringLiteral("%1: %2").arg(url.toDisplayString(), reply->errorString()));
    }
    HttpResponse response;
    response.status = status.isValid() ? status.toInt() : 0;
    response.body = reply->readAll();
    response.contentType = reply->rawHeader("Content-Type");
    co_return response;
}

} // namespace hv::releases
