#include "cli/shared_downloads.h"

#include "services/error.h"
#include "services/next_emission.h"

#include <QPointer>

namespace hv::cli {

QCoro::Task<QString> SharedDownloads::fetch(QString key, Start start)
{
    // Another product is fetching this file: wait for its end, whatever it was, then look again.
    // Every waiter is resumed from the event loop, never inside the emission, so one that goes on
    // to end the bench (and this object) pulls nothing from under the others.
    const QPointer<SharedDownloads> self(this);
    while (m_underWay.contains(key)) {
        co_await services::nextEmission(this, &SharedDownloads::ended);
        if (!self)
            throw hv::Error(QStringLiteral("the run ended while the file was being fetched for another product"));
    }
    m_underWay.insert(key);
    try {
        QString path = co_await start();
        m_underWay.remove(key);
        emit ended(key);
        co_return path;
    } catch (...) {
        m_underWay.remove(key);
        emit ended(key);
        throw;
    }
}

} // namespace hv::cli
