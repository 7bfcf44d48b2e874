#include "flashing/event_gate.h"

namespace hv::flashing {

EventGate::EventGate(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &EventGate::wake);
}

void EventGate::wake()
{
    if (!m_waiter || m_scheduled)
        return;
    m_scheduled = true;
    // Queued with this gate as context: if the gate dies first, the call is dropped.
    QMetaObject::invokeMethod(this, &EventGate::resumeWaiter, Qt::QueuedConnection);
}

void EventGate::resumeWaiter()
{
    m_scheduled = false;
    m_timer.stop();
    if (auto handle = std::exchange(m_waiter, nullptr))
        handle.resume();
}

void EventGate::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    gate->m_waiter = handle;
    gate->m_timer.start(std::max(limit, std::chrono::milliseconds(0)));
}

} // namespace hv::flashing
