#pragma once

#include "sapi/product_grouping.h"

#include <QList>

namespace hv::sapi {

// The complete products of a scan on a service bench, where several products may be connected at
// once. Ports are told apart by the folder their names lie in (serial::portFolder): a bench that
// keeps each product's links in a folder of its own (udev rules, the simulator) can hold several
// products of one kind; ports in one folder (/dev/ttyUSB*, COM ports) are grouped as a single
// scan groups them. Throws hv::Error, before anything is flashed, when one folder holds two ports
// with one terminal's project id (the ambiguity of groupIntoProducts) or when one port would
// belong to two complete products ("Port {port} belongs to both {product} and {product}; connect
// one of them at a time."). Products come in the order of their first port.
QList<ProductCandidate> benchProducts(const QList<ScanResult> &results);

// The ports a candidate holds, in terminal order.
QStringList portsOf(const ProductCandidate &candidate);

} // namespace hv::sapi
