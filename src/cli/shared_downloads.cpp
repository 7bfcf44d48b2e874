#include "cli/shared_downloads.h"

#include <QCoroSignal>

namespace hv::cli {

QCoro::Task<QString> SharedDownloads::fetch(QString key, Start start)
{
    while (m_underWay.contains(key)) {
        // Another product is fetching this file: wait for its end, whatever it was, then look again.
        for (;;) {
            const QString ended = co_await qCoro(this, &SharedDownloads::ended);
            if (ended == key)
                break;
        }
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
