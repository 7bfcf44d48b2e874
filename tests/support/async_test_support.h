#pragma once

// Runs coroutines to completion on a real Qt event loop, under a hard time limit.

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace hv::testing {

inline void ensureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "hv_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The task's result, or its exception rethrown. A task still running after `limit` aborts the
// test binary: its frame still points at this function's locals, so it cannot be abandoned.
template <typename T>
T runAsync(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    ensureCoreApplication();
    QEventLoop loop;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) {
        std::fprintf(stderr, "FATAL: coroutine still running after %lld ms\n", static_cast<long long>(limit.count()));
        std::abort();
    }
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runAsync(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    runAsync([](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)), limit);
}

// Runs the event loop until `condition` holds, looking again every few milliseconds, for at
// most `limit`; whether it held. The way tests wait for bytes, signals and closes to arrive.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    ensureCoreApplication();
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (std::chrono::milliseconds(clock.elapsed()) >= limit)
            return condition();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets queued events run for a while (deliveries, posted resumptions).
inline void spinFor(std::chrono::milliseconds duration)
{
    ensureCoreApplication();
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace hv::testing
