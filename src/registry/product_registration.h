#pragma once

#include "registry/project_ids.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace hv::registry {

enum class HalvorineProduct { voranController, voranGimbal, voranLtGimbal };

// "voranController"
QString productName(HalvorineProduct product);
// "HalvorineProduct.voranController"
QString productText(HalvorineProduct product);

// Which soft power cycle a product uses; the SAPI library carries them out.
enum class SoftPowerCycle { controller, gimbal };

struct ProductTarget {
    HalvorineProjectIds projectId;
    bool required = true;
};

// One product: its ports (terminals), its targets in update order and its power actions.
struct ProductRegistration {
    QString displayName;
    QString key;
    QString imageAsset;
    HalvorineProjectIds primaryTerminal;
    QList<HalvorineProjectIds> terminals;
    QList<ProductTarget> targets;
    SoftPowerCycle softPowerCycle;
    std::optional<SoftPowerCycle> onConnect;
};

// Throws hv::Error "No ProductRegistration found for {name}" for an unregistered product.
const ProductRegistration &productRegistrationFor(HalvorineProduct product);
const QList<HalvorineProduct> &registeredProducts();
std::optional<HalvorineProduct> productForKey(const QString &key);
QSet<HalvorineProjectIds> gimbalPrimaryTerminals();

} // namespace hv::registry
