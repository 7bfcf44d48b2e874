#pragma once

#include "sapi/product_grouping.h"

#include <QList>

#include <functional>

namespace hv::sapi {

// Where a port lies, as far as telling products apart goes.
struct PortPlace {
    QString folder;    // serial::portFolder
    QString usbDevice; // serial::usbDeviceOf: empty when the system does not say
    bool link = false; // the name is a link a bench laid out (a folder of links per product)

    bool operator==(const PortPlace &) const = default;
};
using PortPlacer = std::function<PortPlace(const QString &port)>;

// What the system tells of a port's place (its folder, whether its name is a link, its USB device).
PortPlace systemPortPlace(const QString &port);

// What the ports of a scan make, where several products may be connected at once. The ports are
// split into parts that can never make one product together: ports in different folders never do
// (a bench keeps each product's links in a folder of its own), and device nodes of different USB
// devices never do (a product's ports are interfaces of one USB device); a folder of links stays
// one part, as the bench laid it out, unless its ports are ambiguous, when its USB devices split
// it too. Each part is grouped as one scan is (groupIntoProducts). A part that is still ambiguous
// (two ports answering as one terminal) makes no product; every complete product its ports
// could make is offered as a choice instead.
struct BenchGrouping {
    // The candidates of the parts told apart that hold at least one port, in the order of their
    // first port in the listing.
    QList<ProductCandidate> products;
    // For the ambiguous parts: every complete product their ports could make (one port per
    // terminal), at most kMostChoices of them; choicesLeftOut counts the rest.
    QList<ProductCandidate> choices;
    int choicesLeftOut = 0;
    bool ambiguous = false;

    static constexpr int kMostChoices = 16;

    // The complete products among `products`.
    QList<ProductCandidate> complete() const;
};
BenchGrouping groupBench(const QList<ScanResult> &results, const PortPlacer &placeOf = systemPortPlace);

// The complete products of groupBench on a service bench. Throws hv::Error, before anything is
// flashed, when a part is ambiguous (the ambiguity of groupIntoProducts) or when one port would
// belong to two complete products ("Port {port} belongs to both {product} and {product}; connect
// one of them at a time."). Products come in the order of their first port.
QList<ProductCandidate> benchProducts(const QList<ScanResult> &results, const PortPlacer &placeOf = systemPortPlace);

// The ports a candidate holds, in terminal order.
QStringList portsOf(const ProductCandidate &candidate);

} // namespace hv::sapi
