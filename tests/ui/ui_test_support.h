#pragma once

// Fakes of what the view-models reach outside themselves, and waits on the real event loop.

#include "registry/product_registration.h"
#include "support/async_test_support.h"
#include "support/qt_printers.h"
#include "services/error.h"
#include "services/logging_service.h"
#include "ui/home/device_scanner.h"
#include "ui/shell/notification_service.h"
#include "ui/shell/url_launcher.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace hv::testing {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds; fails the test when `limit` passes first.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s)
{
    ensureCoreApplication();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            ADD_FAILURE() << "condition not met within " << limit.count() << " ms";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Every notification posted, in order, as "kind: message".
class NotificationRecorder {
public:
    explicit NotificationRecorder(ui::NotificationService &service) : m_service(service)
    {
        QObject::connect(&service, &ui::NotificationService::currentChanged, &m_context, [this] {
            if (m_service.active())
                seen << m_service.kindName() + QStringLiteral(": ") + m_service.message();
        });
    }
    // Shows every queued notification by dismissing each as it arrives.
    QStringList drain()
    {
        while (m_service.active() || m_service.queued() > 0) {
            m_service.dismissCurrent();
            spinFor(5ms);
        }
        return seen;
    }
    QStringList seen;

private:
    ui::NotificationService &m_service;
    QObject m_context;
};

// A scanner whose answers the test scripts; it can take a while or throw.
class FakeScanner : public ui::DeviceScanner {
public:
    QList<sapi::ScanResult> results;
    std::chrono::milliseconds delay{0};
    QString throwText;
    int scans = 0;

    QCoro::Task<QList<sapi::ScanResult>> scanAllPorts() override
    {
        ++scans;
        const auto wait = delay;
        const auto answer = results;
        const QString failure = throwText;
        if (wait.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(wait);
            co_await timer;
        }
        if (!failure.isEmpty())
            throw hv::Error(failure);
        co_return answer;
    }
    QList<sapi::ProductCandidate> groupIntoProducts(const QList<sapi::ScanResult> &r) override
    {
        return sapi::groupIntoProducts(r);
    }
};

// A launcher that answers as told, or throws, and remembers what it was asked to open.
class FakeLauncher : public ui::UrlLauncher {
public:
    bool answer = true;
    QString throwText;
    QList<QUrl> opened;

    QCoro::Task<bool> openExternal(QUrl url) override
    {
        opened << url;
        if (!throwText.isEmpty())
            throw hv::Error(throwText);
        co_return answer;
    }
};

// "[level] logger: message" of the records logged since `first`.
inline QStringList logLinesSince(std::size_t first)
{
    QStringList lines;
    const auto &records = services::LoggingService::instance().records();
    for (std::size_t i = first; i < records.size(); ++i)
        lines << QStringLiteral("[%1] %2: %3").arg(int(records[i].level)).arg(records[i].logger, records[i].message);
    return lines;
}

inline std::size_t logMark()
{
    return services::LoggingService::instance().records().size();
}

inline sapi::ScanResult answered(const QString &port, registry::HalvorineProjectIds id)
{
    return {port, id};
}

} // namespace hv::testing
