/*
 * Turns repeated port listings into signals about changes: the timer and start() both lead to
 * poll(), which compares a fresh listing with m_ports.
 */
#include "serial/port_watcher.h"

#include "serial/port_listing.h"

#include <algorithm>

namespace hv::serial {

PortWatcher::PortWatcher(std::function<QStringList()> listPorts, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_listPorts(std::move(listPorts))
{
    // A coarse timer: the look may come a little early or late, and the machine may sleep longer.
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::poll);
}

void PortWatcher::start()
{
    m_timer.start();
    poll();
}

void PortWatcher::stop() { m_timer.stop(); }

void PortWatcher::poll()
{
    QStringList now = m_listPorts();
    // std::set_difference needs sorted input, and a name listed twice would otherwise be reported
    // as appeared.
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    if (now == m_ports)
        return;
    QStringList appeared;
    QStringList gone;
    std::set_difference(now.cbegin(), now.cend(), m_ports.cbegin(), m_ports.cend(), std::back_inserter(appeared));
    std::set_difference(m_ports.cbegin(), m_ports.cend(), now.cbegin(), now.cend(), std::back_inserter(gone));
    // Stored before the signals, so a slot that calls ports() sees the new list. Going from COM1,
    // COM3 to COM3, COM4 reports COM1 gone, then COM4 appeared.
    m_ports = std::move(now);
    if (!gone.isEmpty())
        emit portsDisappeared(gone);
    if (!appeared.isEmpty())
        emit portsAppeared(appeared);
}

} // namespace hv::serial
