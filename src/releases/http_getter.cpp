#include "releases/http_getter.h"

#include "releases/release_errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>

namespace hv::releases {

namespace {
// Reading a mirror file in pieces keeps a file that grows while it is read bounded too.
constexpr qint64 kMirrorPiece = 1 << 20;
constexpr qint64 kReadBuffer = 1 << 20;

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

QString announcedTooMuch(const QString &where, qint64 announced, const TransferLimits &limits)
{
    return QStringLiteral("%1 announces %2 bytes, more than the limit of %3 bytes for %4")
        .arg(where, QString::number(announced), QString::number(limits.maxBytes), limits.what);
}

QString sentTooMuch(const QString &where, const TransferLimits &limits)
{
    return QStringLiteral("%1 sent more than %2 bytes, the limit for %3")
        .arg(where, QString::number(limits.maxBytes), limits.what);
}

// The time the transfer may have taken so far, given the bytes it has brought.
qint64 allowedMs(const TransferLimits &limits, qint64 received)
{
    qint64 ms = limits.deadline.count();
    if (limits.minRate > 0)
        ms += received * 1000 / limits.minRate;
    return ms;
}

QString tooSlow(const QString &where, const TransferLimits &limits, qint64 received, qint64 elapsedMs)
{
    if (limits.minRate <= 0)
        return QStringLiteral("%1 did not finish within the time limit of %2 s for %3 (%4 bytes in %5 ms)")
            .arg(where, QString::number(limits.deadline.count() / 1000.0), limits.what, QString::number(received),
                 QString::number(elapsedMs));
    return QStringLiteral("%1 was slower than the minimum average rate of %2 KiB/s after %3 s for %4 (%5 bytes in %6 ms)")
        .arg(where, QString::number(limits.minRate / 1024), QString::number(limits.deadline.count() / 1000.0), limits.what,
             QString::number(received), QString::number(elapsedMs));
}

HttpResponse readMirrorFile(const QUrl &url, const TransferLimits &limits, const BodySink &sink)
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
    if (file.size() > limits.maxBytes)
        throw ReleaseLimitError(announcedTooMuch(path, file.size(), limits));
    for (;;) {
        const QByteArray piece = file.read(kMirrorPiece);
        if (file.error() != QFileDevice::NoError)
            throw ReleaseNetworkError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (piece.isEmpty())
            break;
        response.bytes += piece.size();
        if (response.bytes > limits.maxBytes)
            throw ReleaseLimitError(sentTooMuch(path, limits));
        if (sink)
            sink(piece);
        else
            response.body += piece;
    }
    response.status = 200;
    if (path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        response.contentType = "application/json";
    return response;
}

// What the signal handlers of one transfer share with the coroutine that waits for it.
struct Transfer {
    HttpResponse response;
    QString limitMessage;         // set when a bound ended the transfer
    std::exception_ptr sinkError; // set when the sink threw
    std::optional<qint64> announced; // the Content-Length of a 200 answer
    bool ended() const { return !limitMessage.isEmpty() || sinkError; }
};

// The process's one manager, made on first use on the loop's thread and ended with the
// application object (a test that makes a second application gets a second manager). It is
// deleted while the application object still exists: its HTTP thread closes the cached TLS
// connections as it ends, and that needs the application.
QPointer<QNetworkAccessManager> g_network;

void deleteSharedNetwork()
{
    delete g_network.data();
}

// Set once the process is stopping; the replies under way, to abort then.
bool g_stopped = false;
QList<QPointer<QNetworkReply>> &repliesUnderWay()
{
    static QList<QPointer<QNetworkReply>> replies;
    return replies;
}

void refuseWhenStopped(const QUrl &url)
{
    if (g_stopped)
        throw ReleaseStoppedError(QStringLiteral("Not fetching %1: stopping").arg(url.toDisplayString()));
}

QNetworkAccessManager &sharedNetwork()
{
    if (!g_network) {
        g_network = new QNetworkAccessManager(QCoreApplication::instance());
        qAddPostRoutine(deleteSharedNetwork);
    }
    return *g_network;
}
} // namespace

HttpGetter::HttpGetter(std::chrono::milliseconds stallLimit) : m_stallLimit(stallLimit)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void HttpGetter::stopAll()
{
    g_stopped = true;
    const QList<QPointer<QNetworkReply>> replies = repliesUnderWay();
    for (const QPointer<QNetworkReply> &reply : replies)
        if (reply)
            reply->abort();
}

QCoro::Task<HttpResponse> HttpGetter::get(QUrl url, TransferLimits limits, BodySink sink, TransferProgressSink progress)
{
    refuseWhenStopped(url);
    if (url.isLocalFile()) {
        HttpResponse response = readMirrorFile(url, limits, sink);
        if (progress && response.status == 200)
            progress(TransferProgress{response.bytes, response.bytes, std::chrono::milliseconds(0)});
        co_return response;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_stallLimit.count()));
    QNetworkReply *reply = sharedNetwork().get(request);
    // Without a bound, Qt reads a fast sender's bytes into the reply as quickly as they come,
    // whatever this side has taken; with one, the socket waits for the reader.
    reply->setReadBufferSize(kReadBuffer);
    const QString where = url.toDisplayString();
    auto transfer = std::make_shared<Transfer>();
    QElapsedTimer clock;
    clock.start();

    const auto statusOf = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    const auto endWith = [reply, transfer](const QString &message) {
        if (transfer->ended())
            return;
        transfer->limitMessage = message;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [=] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (statusOf() == 200 && length.isValid() && length.toLongLong() > limits.maxBytes)
            endWith(announcedTooMuch(where, length.toLongLong(), limits));
        else if (statusOf() == 200 && length.isValid() && length.toLongLong() >= 0)
            transfer->announced = length.toLongLong();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [=] {
        if (transfer->ended())
            return;
        const QByteArray piece = reply->readAll();
        const bool ok = statusOf() == 200;
        transfer->response.bytes += piece.size();
        if (transfer->response.bytes > limits.maxBytes) {
            endWith(sentTooMuch(where, limits));
            return;
        }
        if (!ok)
            return; // the body of an error answer is not used
        if (!sink) {
            transfer->response.body += piece;
            return;
        }
        try {
            sink(piece);
        } catch (...) {
            transfer->sinkError = std::current_exception();
            reply->abort();
            return;
        }
        if (progress)
            progress(TransferProgress{transfer->response.bytes, transfer->announced, std::chrono::milliseconds(clock.elapsed())});
    });
    // Checked often enough to end a transfer within a tenth of its deadline of the moment it passed.
    auto *deadline = new QTimer(reply);
    deadline->setTimerType(Qt::PreciseTimer);
    deadline->setInterval(std::clamp<qint64>(limits.deadline.count() / 10, 10, 1000));
    QObject::connect(deadline, &QTimer::timeout, reply, [=] {
        const qint64 elapsed = clock.elapsed();
        if (elapsed > allowedMs(limits, transfer->response.bytes))
            endWith(tooSlow(where, limits, transfer->response.bytes, elapsed));
    });
    deadline->start();

    repliesUnderWay().append(reply);
    co_await ReplyFinished{reply};
    repliesUnderWay().removeAll(reply);
    delete deadline;
    reply->deleteLater();
    if (g_stopped && reply->error() != QNetworkReply::NoError) {
        QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::metaDataChanged, nullptr, nullptr);
        throw ReleaseStoppedError(QStringLiteral("The transfer of %1 was stopped after %2 bytes")
                                      .arg(where, QString::number(transfer->response.bytes)));
    }
    // What arrived with the end of the transfer.
    if (!transfer->ended() && reply->bytesAvailable() > 0)
        emit reply->readyRead();
    // The handlers hold the sink (and what it holds): they go now, not with the reply later.
    QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::metaDataChanged, nullptr, nullptr);
    if (transfer->sinkError)
        std::rethrow_exception(transfer->sinkError);
    if (!transfer->limitMessage.isEmpty())
        throw ReleaseLimitError(transfer->limitMessage);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError) {
        // Redirects that never end (or lead to plain HTTP) carry the status of the last redirect:
        // the server did not answer this request, it sent the tool round in circles.
        if (reply->error() == QNetworkReply::TooManyRedirectsError)
            throw ReleaseNetworkError(QStringLiteral("Too many redirects (more than %1) while fetching %2")
                                          .arg(QString::number(request.maximumRedirectsAllowed()), where));
        if (reply->error() == QNetworkReply::InsecureRedirectError)
            throw ReleaseNetworkError(QStringLiteral("%1 redirected to an address without TLS; not followed").arg(where));
        if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
            QString why = reply->errorString();
            why.remove(QStringLiteral("SSL handshake failed: "));
            throw ReleaseNetworkError(
                QStringLiteral("The TLS connection to %1 failed, its certificate is not trusted or not valid (%2)").arg(url.host(), why));
        }
        // A status other than 200 is the server's answer; anything else (a refused connection,
        // TLS failure, a stall, a body cut short after a 200) is a network failure.
        if (status.isValid() && status.toInt() != 200)
            co_return HttpResponse{status.toInt(), {}, {}, 0};
        const bool stalled = reply->error() == QNetworkReply::OperationCanceledError;
        throw ReleaseNetworkError(stalled ? QStringLiteral("No progress for %1 ms while fetching %2")
                                                .arg(QString::number(m_stallLimit.count()), where)
                                          : QStringLiteral("%1: %2").arg(where, reply->errorString()));
    }
    HttpResponse response = std::move(transfer->response);
    response.status = status.isValid() ? status.toInt() : 0;
    response.contentType = reply->rawHeader("Content-Type");
    if (response.status != 200)
        response.body.clear();
    co_return response;
}

} // namespace hv::releases
