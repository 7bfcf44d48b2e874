#pragma once

#include "sapi/com_scanner.h"
#include "sapi/product_grouping.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>

#include <functional>
#include <optional>

namespace hv::serial {
class PortWatcher;
}

namespace hv::cli {

// The bookkeeping of a bench that updates products as they are plugged in: ports that appear are
// scanned (only those: a product being flashed is never probed), complete products among the free
// ports are handed to `update` (several side by side), and a product is not taken again until one
// of its ports has disappeared, so a product left plugged in after its update is left alone.
// A port that answered nothing (a product still starting, a port that would not open yet) is
// probed again while it stays plugged in, first after `firstRetry`, then at twice the wait each
// time, at most every `kLongestRetry`.
class BenchWatch : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<QCoro::Task<QList<sapi::ScanResult>>(QStringList ports)> scan;
        // Runs one product's update to its end (never throws).
        std::function<QCoro::Task<>(sapi::ProductCandidate product)> update;
        // The ports found cannot be told apart (see sapi::benchProducts): said once per text.
        std::function<void(const QString &error)> refuse;
    };

    static constexpr std::chrono::milliseconds kFirstRetry{2000};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};

    BenchWatch(Services services, serial::PortWatcher *watcher, QObject *parent = nullptr,
               std::chrono::milliseconds firstRetry = kFirstRetry);

    void start();
    // Takes no new products; finished() comes once the updates under way have ended.
    void stop();
    int running() const { return m_running; }

signals:
    void finished();

private:
    struct Product {
        sapi::ProductCandidate candidate;
        bool updating = true;
    };
    void onAppeared(const QStringList &ports);
    void onDisappeared(const QStringList &ports);
    QCoro::Task<> scanWaiting();
    void takeCompleteProducts();
    QCoro::Task<> runUpdate(sapi::ProductCandidate candidate);
    bool isTaken(const QString &port) const;
    void retryDuePorts();
    void finishIfStopped();

    Services m_services;
    serial::PortWatcher *m_watcher;
    QStringList m_waiting;                        // appeared, not scanned yet
    QMap<QString, sapi::ScanResult> m_free;       // scanned, not part of a product being or been updated
    QList<Product> m_products;                    // updating, or updated and still plugged in
    struct Retry {
        std::chrono::milliseconds wait;
        QDeadlineTimer due;
    };
    QMap<QString, Retry> m_unanswered;            // scanned, nothing answered: probed again later
    std::chrono::milliseconds m_firstRetry;
    QTimer m_retryTimer;
    QString m_lastRefusal;
    bool m_scanning = false;
    bool m_stopped = false;
    int m_running = 0;
};

} // namespace hv::cli
