#pragma once

#include "serial/port_listing.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

namespace hv::serial {

// Watches the serial ports of the machine for a bench that updates products as they are plugged
// in: lists them every second (Qt offers no portable device notifications) and says which ports
// appeared and which disappeared since the last look. The first look after start() reports every
// port present as appeared. Listing costs a directory read (entries that are no ports are not
// looked at again while unchanged, see PortLooks), so the idle watcher stays far below 1 % of a
// core, and near 1 % over a folder that holds ten thousand files.
class PortWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    explicit PortWatcher(std::function<QStringList()> listPorts = portLooks(),
                         std::chrono::milliseconds interval = kPollInterval, QObject *parent = nullptr);

    void start();
    void stop();
    // The ports seen at the last look, sorted.
    const QStringList &ports() const { return m_ports; }
    // Looks now instead of at the next tick.
    void poll();

signals:
    void portsAppeared(const QStringList &ports);
    void portsDisappeared(const QStringList &ports);

private:
    std::function<QStringList()> m_listPorts;
    QTimer m_timer;
    QStringList m_ports;
};

} // namespace hv::serial
