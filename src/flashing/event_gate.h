#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

namespace hv::flashing {

// Lets one coroutine sleep until something it waits for happens or a time limit passes. The
// coroutine is always resumed from the event loop, never from inside the code that woke it, so
// a signal handler that wakes it cannot find its caller's objects gone when it returns.
class EventGate : public QObject {
    Q_OBJECT
public:
    explicit EventGate(QObject *parent = nullptr);

    // Wakes the sleeping coroutine, if any, on the next turn of the event loop.
    void wake();

    struct Awaiter {
        EventGate *gate;
        std::chrono::milliseconds limit;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };

    // Sleeps until wake() or until `limit` has passed, whichever comes first.
    Awaiter sleep(std::chrono::milliseconds limit) { return Awaiter{this, limit}; }

private:
    void resumeWaiter();

    std::coroutine_handle<> m_waiter;
    bool m_scheduled = false;
    QTimer m_timer;
};

} // namespace hv::flashing
