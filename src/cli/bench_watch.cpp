/*
 * Turns ports that come and go into product updates. A port name waits in m_waiting for a scan;
 * its result then goes to m_free if a project id came back, otherwise the port gets a retry time
 * in m_unanswered. After each batch, complete products move from m_free to m_products and are
 * updated. One scan loop runs at a time, while updates run side by side as coroutines that are not
 * awaited here, so whatever was read from the members before a co_await may have changed after it.
 */
#include "cli/bench_watch.h"

#include "sapi/bench_products.h"
#include "serial/port_watcher.h"
#include "services/error.h"
#include "services/logger.h"

namespace hv::cli {

BenchWatch::BenchWatch(Services services, serial::PortWatcher *watcher, QObject *parent, std::chrono::milliseconds firstRetry)
    : QObject(parent), m_services(std::move(services)), m_watcher(watcher), m_firstRetry(firstRetry)
{
    // The timer only polls the deadlines in m_unanswered, so its tick is at most a second and at
    // least 1 ms: a first retry of 2000 ms gives a 1000 ms tick, one of 50 ms a 50 ms tick.
    m_retryTimer.setInterval(std::max(std::chrono::milliseconds{1}, std::min(m_firstRetry, std::chrono::milliseconds{1000})));
    connect(&m_retryTimer, &QTimer::timeout, this, &BenchWatch::retryDuePorts);
    connect(m_watcher, &serial::PortWatcher::portsAppeared, this, &BenchWatch::onAppeared);
    connect(m_watcher, &serial::PortWatcher::portsDisappeared, this, &BenchWatch::onDisappeared);
}

void BenchWatch::start() { m_watcher->start(); }

void BenchWatch::stop()
{
    // Set before the rest so that a scan loop waiting for its results takes no product from them
    // and ends.
    m_stopped = true;
    m_watcher->stop();
    m_retryTimer.stop();
    finishIfStopped();
}

void BenchWatch::finishIfStopped()
{
    // A scan under way holds this back as well as an update, since its coroutine still uses the
    // members when it resumes.
    if (m_stopped && m_running == 0 && !m_scanning)
        emit finished();
}

bool BenchWatch::isTaken(const QString &port) const
{
    // Products whose update has ended count too: they stay in m_products until one of their ports
    // goes.
    for (const Product &product : m_products)
        if (sapi::portsOf(product.candidate).contains(port))
            return true;
    return false;
}

void BenchWatch::onAppeared(const QStringList &ports)
{
    if (m_stopped)
        return;
    for (const QString &port : ports)
        if (!m_waiting.contains(port) && !isTaken(port))
            m_waiting.append(port);
    // A running scan loop picks up the new names in its next round, so a second loop is not
    // started.
    if (!m_scanning)
        scanWaiting();
}

void BenchWatch::retryDuePorts()
{
    if (m_stopped)
        return;
    // The entry stays in m_unanswered during the new scan, because scanWaiting() works out the
    // next wait from the last one.
    for (auto it = m_unanswered.cbegin(); it != m_unanswered.cend(); ++it)
        if (it->due.hasExpired() && !m_waiting.contains(it.key()))
            m_waiting.append(it.key());
    if (!m_waiting.isEmpty() && !m_scanning)
        scanWaiting();
}

void BenchWatch::onDisappeared(const QStringList &ports)
{
    for (const QString &port : ports) {
        m_waiting.removeAll(port);
        m_free.remove(port);
        m_unanswered.remove(port);
    }
    if (m_unanswered.isEmpty())
        m_retryTimer.stop();
    // A product with a port gone is unplugged: once its update has ended it may be taken again
    // when it comes back; what is left of it is free again.
    for (qsizetype i = m_products.size() - 1; i >= 0; --i) {
        const QStringList held = sapi::portsOf(m_products[i].candidate);
        const bool gone = std::any_of(held.cbegin(), held.cend(), [&](const QString &p) { return ports.contains(p); });
        // A product still being updated stays in the list; runUpdate() looks for missing ports
        // itself when the update ends.
        if (!gone || m_products[i].updating)
            continue;
        // With ports A and B and only B gone, A's result returns to m_free, so just B needs a scan
        // when it comes back.
        for (const sapi::ScanResult &result : m_products[i].candidate.results)
            if (!ports.contains(result.port) && m_watcher->ports().contains(result.port))
                m_free.insert(result.port, result);
        m_products.removeAt(i);
    }
}

QCoro::Task<> BenchWatch::scanWaiting()
{
    m_scanning = true;
    while (!m_waiting.isEmpty() && !m_stopped) {
        // Emptying the list before the await lets ports that appear during the scan gather for the
        // next round.
        const QStringList batch = std::exchange(m_waiting, {});
        const QList<sapi::ScanResult> results = co_await m_services.scan(batch);
        for (const sapi::ScanResult &result : results) {
            // A port that went while it was scanned is not kept.
            if (!m_watcher->ports().contains(result.port) || isTaken(result.port))
                continue;
            if (result.projectId) {
                m_unanswered.remove(result.port);
                m_free.insert(result.port, result);
                continue;
            }
            // With the default first retry the waits are 2, 4, 8, 16 and then 30 s. A first retry
            // above kLongestRetry raises the limit to itself, so the wait never shrinks.
            const auto wait = m_unanswered.contains(result.port)
                                  ? std::min(m_unanswered[result.port].wait * 2, std::max(kLongestRetry, m_firstRetry))
                                  : m_firstRetry;
            m_unanswered.insert(result.port, Retry{wait, QDeadlineTimer(wait, Qt::PreciseTimer)});
        }
        if (!m_unanswered.isEmpty() && !m_stopped && !m_retryTimer.isActive())
            m_retryTimer.start();
        takeCompleteProducts();
    }
    m_scanning = false;
    finishIfStopped();
}

void BenchWatch::takeCompleteProducts()
{
    if (m_stopped)
        return;
    QList<sapi::ProductCandidate> found;
    try {
        // On an exception m_free is left as it was, and the same ports are tried again after the
        // next batch.
        found = sapi::benchProducts(m_free.values());
        m_lastRefusal.clear();
    } catch (const std::exception &e) {
        const QString text = services::errorText(e);
        if (text != m_lastRefusal && m_services.refuse)
            m_services.refuse(text);
        m_lastRefusal = text;
        return;
    }
    for (const sapi::ProductCandidate &candidate : found) {
        for (const QString &port : sapi::portsOf(candidate))
            m_free.remove(port);
        // Listed before the update starts, because the coroutine runs at once up to its first
        // suspension and looks for this entry when it ends.
        m_products.append(Product{candidate, true});
        runUpdate(candidate);
    }
}

QCoro::Task<> BenchWatch::runUpdate(sapi::ProductCandidate candidate)
{
    // The candidate is taken by value so that it lives in the coroutine's frame after the caller's
    // list is gone.
    ++m_running;
    co_await m_services.update(candidate);
    --m_running;
    const QStringList ports = sapi::portsOf(candidate);
    // Found again by its ports, since other products may have been added or removed during the
    // update and shifted the index.
    for (qsizetype i = 0; i < m_products.size(); ++i) {
        if (sapi::portsOf(m_products[i].candidate) != ports)
            continue;
        m_products[i].updating = false;
        // Unplugged while it was updated: it may be taken again as soon as it is back.
        const bool stillThere = std::all_of(ports.cbegin(), ports.cend(), [&](const QString &p) { return m_watcher->ports().contains(p); });
        if (!stillThere) {
            for (const sapi::ScanResult &result : m_products[i].candidate.results)
                if (m_watcher->ports().contains(result.port))
                    m_free.insert(result.port, result);
            m_products.removeAt(i);
        }
        break;
    }
    finishIfStopped();
}

} // namespace hv::cli
