#pragma once

#include "devsim/device_spec.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QSocketNotifier;

namespace hv::devsim {

class SimulatedPort;

// Several products on one simulator, as on a service bench: each product's ports on pseudo-
// terminals of their own, the cross-port wiring (a control unit resetting its controller, a module
// reachable through two ports) only within a product. With a links folder each product gets a
// subfolder of links to its ports ("vlt0/port0", ...), which the tool lists when
// HALVORINE_SERIAL_PORTS names the folder; unplugging removes the links and the terminals,
// plugging makes new terminals and links. A control FIFO takes "plug N" and "unplug N" lines.
class ProductRack : public QObject {
    Q_OBJECT
public:
    struct Product {
        QString name; // "vlt0": the key and the count of earlier products with that key
        Scenario scenario;
    };

    // Port indices (recording, faults) run over all products in order.
    ProductRack(QList<Product> products, const QString &recordDirectory, std::chrono::nanoseconds byteTime,
                QString linksFolder, QObject *parent = nullptr);
    ~ProductRack() override;

    int productCount() const { return int(m_products.size()); }
    const QList<SimulatedPort *> &ports() const { return m_ports; }
    // What the tool should be given as HALVORINE_SERIAL_PORTS.
    QString serialPortsValue() const;
    // The lines printed at start: one per port of each product, plugged or not.
    QStringList portLines() const;

    // Throws ScenarioException for an index out of range.
    void plug(int product);
    void unplug(int product);
    // Another product takes an unplugged product's port names, as the next device plugged in
    // takes a freed /dev/ttyUSB0: the links of `names` lead to the terminals of `product`
    // (plugged first if it is not). Needs a links folder, `names` unplugged, and products with as
    // many ports.
    void plugAs(int product, int names);

    // Records under `root`, as Linux's /sys does, which USB device each terminal of a plugged-in
    // product belongs to: class/tty/pts!N/device leads to interface 1-{P}:1.{i} of USB device
    // 1-{P} (P: the product's number from 1), so that a tool given the root as its sysfs pairs a
    // product's ports. Kept current as products are plugged in and unplugged; removed at the end.
    void recordUsbDevices(const QString &root);

    // Reads "plug N", "unplug N" and "plug N as M" lines from a FIFO made at `path`; answers each
    // on standard output ("plugged N ...", "unplugged N", or "control: ..." for a line it does
    // not take).
    void listenForControl(const QString &path);

private:
    struct Slot {
        QString name;
        QList<SimulatedPort *> ports;
    };
    QString linkPath(int product, int port) const;
    void makeLinks(int product);
    void makeLinks(int product, int names);
    void removeLinks(int product);
    void writeUsbDevices(int product);
    void removeUsbDevices(int product);
    void readControl();
    void handleControl(const QString &line);

    QList<Slot> m_products;
    QList<SimulatedPort *> m_ports;
    QString m_links;
    QString m_sysfs;
    int m_control = -1;
    QString m_controlPath;
    QSocketNotifier *m_controlNotifier = nullptr;
    QByteArray m_controlPending;
};

} // namespace hv::devsim
