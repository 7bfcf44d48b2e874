#include "cli/shared_downloads.h"

#include <QCoroTimer>

#include <chrono>

namespace hv::cli {

QCoro::Task<QString> SharedDownloads::fetch(QString key, Start start)
{
    // Another product is fetching this file: wait for its end, whatever it was, then look again.
    // Looked at every 20 ms rather than awaited as a signal: a waiter resumed from inside the
    // signal's emission could end (and free) another waiter's connection while Qt still calls it.
    while (m_underWay.contains(key))
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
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
