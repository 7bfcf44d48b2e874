#pragma once

#include "registry/product_registration.h"
#include "releases/release_entry.h"
#include "releases/signed_document.h"

#include <QList>

namespace hv::releases {

// A product's parsed release list: the releases in file order.
struct ReleasesFile {
    registry::HalvorineProduct product = registry::HalvorineProduct::voranController;
    QList<ReleaseEntry> releases;
    // Who signed the list, when the build checks signatures.
    std::optional<DocumentSignature> signature;
};

} // namespace hv::releases
