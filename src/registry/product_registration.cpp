/*
 * Holds the fixed table of products and answers lookups in it by product, by key and by terminal.
 * The table is built on the first lookup and never changes afterwards, so the references handed
 * out stay valid while the program runs. Lookups that search go through the list of registered
 * products and fetch each entry from the table, so the list and the table have to name the same
 * products.
 */
#include "registry/product_registration.h"

#include "services/error.h"

#include <map>

namespace hv::registry {

namespace {
using P = HalvorineProjectIds;

// Builds the eleven required targets that the gimbals share. Only the control unit differs between
// them, and it takes the seventh place, after the Basecam devices. The list order matters because
// it is the update order.
QList<ProductTarget> gimbalTargets(P gcu)
{
    QList<ProductTarget> targets;
    for (P id : {P::BC_MCU_ID, P::BC_GPS_IMU_SENSOR_ID, P::BC_GNSS_HUB_ID, P::BC_PAN_MTR_DRV_ID,
                 P::BC_ROLL_MTR_DRV_ID, P::BC_TILT_MTR_DRV_ID, gcu, P::GPM_ID, P::GIMBAL_WIRELESS_ID, P::SPINE_ID,
                 P::SPINE_ASSETS_ID})
        targets.append({.projectId = id, .required = true});
    return targets;
}

const std::map<HalvorineProduct, ProductRegistration> &registrations()
{
    static const std::map<HalvorineProduct, ProductRegistration> map = [] {
        std::map<HalvorineProduct, ProductRegistration> m;
        m[HalvorineProduct::voranController] = ProductRegistration{
            .displayName = QStringLiteral("VORAN Controller"),
            .key = QStringLiteral("vrn_controller"),
            .imageAsset = QStringLiteral("assets/images/voran_controller.png"),
            .primaryTerminal = P::COPROC_ID,
            .terminals = {P::DISPLAY_ID, P::COPROC_ID},
            .targets = {{.projectId = P::COPROC_ID, .required = true},
                        {.projectId = P::CONTROLLER_WIRELESS_ID, .required = true},
                        {.projectId = P::DISPLAY_ID, .required = true},
                        {.projectId = P::DISPLAY_ASSETS_ID, .required = true},
                        {.projectId = P::WHEELS_A_ID, .required = false},
                        {.projectId = P::WHEELS_B_ID, .required = false},
                        {.projectId = P::WHEELS_C_ID, .required = false},
                        {.projectId = P::VRNECO_SERIAL_ADAPTER_ID, .required = false}},
            .softPowerCycle = SoftPowerCycle::controller,
            .onConnect = SoftPowerCycle::controller,
        };
        m[HalvorineProduct::voranGimbal] = ProductRegistration{
            .displayName = QStringLiteral("VORAN Gimbal"),
            .key = QStringLiteral("voran"),
            .imageAsset = QStringLiteral("assets/images/voran_gimbal.png"),
            .primaryTerminal = P::GCU_ID,
            .terminals = {P::GCU_ID, P::BC_MCU_ID},
            .targets = gimbalTargets(P::GCU_ID),
            .softPowerCycle = SoftPowerCycle::gimbal,
            .onConnect = std::nullopt,
        };
        // The LT gimbal extends its own copy of the shared list, so its two optional battery sleds
        // come after the eleven required targets and the other gimbal is unaffected.
        QList<ProductTarget> vltTargets = gimbalTargets(P::VLT_GCU_ID);
        vltTargets.append({.projectId = P::TB50_BATTERY_SLED_A_ID, .required = false});
        vltTargets.append({.projectId = P::TB50_BATTERY_SLED_B_ID, .required = false});
        m[HalvorineProduct::voranLtGimbal] = ProductRegistration{
            .displayName = QStringLiteral("VORAN LT Gimbal"),
            .key = QStringLiteral("vlt"),
            .imageAsset = QStringLiteral("assets/images/vlt_gimbal.png"),
            .primaryTerminal = P::VLT_GCU_ID,
            .terminals = {P::VLT_GCU_ID, P::BC_MCU_ID},
            .targets = vltTargets,
            .softPowerCycle = SoftPowerCycle::gimbal,
            .onConnect = std::nullopt,
        };
        return m;
    }();
    return map;
}
} // namespace

QString productName(HalvorineProduct product)
{
    switch (product) {
    case HalvorineProduct::voranController: return QStringLiteral("voranController");
    case HalvorineProduct::voranGimbal: return QStringLiteral("voranGimbal");
    case HalvorineProduct::voranLtGimbal: return QStringLiteral("voranLtGimbal");
    }
    // Reached only by a value outside the enumerators. A cast 7 gives "7", which lets the error of
    // productRegistrationFor still name what was asked for.
    return QString::number(int(product));
}

QString productText(HalvorineProduct product)
{
    return QStringLiteral("HalvorineProduct.") + productName(product);
}

const ProductRegistration &productRegistrationFor(HalvorineProduct product)
{
    const auto &m = registrations();
    auto it = m.find(product);
    if (it == m.end())
        throw Error(QStringLiteral("No ProductRegistration found for %1").arg(productName(product)));
    return it->second;
}

const QList<HalvorineProduct> &registeredProducts()
{
    // A new product has to be added here and in registrations(). Listed here alone, it makes
    // productForKey throw when the search reaches it; in the table alone, it can't be found by
    // key.
    static const QList<HalvorineProduct> products{HalvorineProduct::voranController, HalvorineProduct::voranGimbal,
                                                  HalvorineProduct::voranLtGimbal};
    return products;
}

std::optional<HalvorineProduct> productForKey(const QString &key)
{
    for (HalvorineProduct p : registeredProducts()) {
        // The comparison is exact and case-sensitive: "vlt" finds the LT gimbal, "VLT" finds
        // nothing.
        if (productRegistrationFor(p).key == key)
            return p;
    }
    return std::nullopt;
}

QSet<HalvorineProjectIds> gimbalPrimaryTerminals()
{
    QSet<HalvorineProjectIds> result;
    for (HalvorineProduct p : registeredProducts()) {
        const auto &reg = productRegistrationFor(p);
        // A product counts as a gimbal when BC_MCU_ID is among its terminals. With the present
        // table the result is GCU_ID and VLT_GCU_ID; the controller has no such terminal.
        if (reg.terminals.contains(P::BC_MCU_ID))
            result.insert(reg.primaryTerminal);
    }
    return result;
}

} // namespace hv::registry
