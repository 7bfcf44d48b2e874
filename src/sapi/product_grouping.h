#pragma once

#include "registry/product_registration.h"
#include "sapi/com_scanner.h"

#include <QList>

#include <optional>

namespace hv::sapi {

// A product and the scan results matched to its terminals, in terminal order.
struct ProductCandidate {
    registry::HalvorineProduct product;
    QList<ScanResult> results;

    // One result per terminal of the product.
    bool isComplete() const;
    bool operator==(const ProductCandidate &) const = default;
};

// One candidate per registered product, in registration order. Terminals are matched in order
// and matching stops at the first terminal without a port. Throws hv::Error "Multiple ports
// with the same project Id connected. Ambiguoius product selection" when two results share a
// terminal's project id.
QList<ProductCandidate> groupIntoProducts(const QList<ScanResult> &results);

} // namespace hv::sapi
