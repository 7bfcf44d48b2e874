#include "registry/product_registration.h"

#include "services/error.h"

#include <map>

namespace hv::registry {

namespace {
using P = HalvorineProjectIds;

QList<ProductTarget> gimbalTargets(P gcu)
{
    QList<ProductTarget> targets;
    for (P id : {P::BC_MCU_ID, P::BC_GPS_IMU_SENSOR_ID, P::BC_GNSS_HUB_ID, P::BC_PAN_MTR_DRV_ID,
                 P::BC_ROLL_MTR_DRV_ID, P::BC_TILT_MTR_DRV_ID, gcu, P::GPM_ID, P::GIMBAL_WIRELESS_ID, P::SPINE_ID,
                 P::SPINE_ASSETS_ID})
        targets.append({id, true});
    return targets;
}

const std::map<HalvorineProduct, ProductRegistration> &registrations()
{
    static const std::map<HalvorineProduct, ProductRegistration> map = [] {
        std::map<HalvorineProduct, ProductRegistration> m;
        m[HalvorineProduct::voranController] = ProductRegistration{
            QStringLiteral("VORAN Controller"),
            QStringLiteral("vrn_controller"),
            QStringLiteral("assets/images/voran_controller.png"),
            P::COPROC_ID,
            {P::DISPLAY_ID, P::COPROC_ID},
            {{P::COPROC_ID, true},
             {P::CONTROLLER_WIRELESS_ID, true},
             {P::DISPLAY_ID, true},
             {P::DISPLAY_ASSETS_ID, true},
             {P::WHEELS_A_ID, false},
             {P::WHEELS_B_ID, false},
             {P::WHEELS_C_ID, false},
             {P::VRNECO_SERIAL_ADAPTER_ID, false}},
            SoftPowerCycle::controller,
            SoftPowerCycle::controller,
        };
        m[HalvorineProduct::voranGimbal] = ProductRegistration{
            QStringLiteral("VORAN Gimbal"),
            QStringLiteral("voran"),
            QStringLiteral("assets/images/voran_gimbal.png"),
            P::GCU_ID,
            {P::GCU_ID, P::BC_MCU_ID},
            gimbalTargets(P::GCU_ID),
            SoftPowerCycle::gimbal,
            std::nullopt,
        };
        QList<ProductTarget> vltTargets = gimbalTargets(P::VLT_GCU_ID);
        vltTargets.append({P::TB50_BATTERY_SLED_A_ID, false});
        vltTargets.append({P::TB50_BATTERY_SLED_B_ID, false});
        m[HalvorineProduct::voranLtGimbal] = ProductRegistration{
            QStringLiteral("VORAN LT Gimbal"),
            QStringLiteral("vlt"),
            QStringLiteral("assets/images/vlt_gimbal.png"),
            P::VLT_GCU_ID,
            {P::VLT_GCU_ID, P::BC_MCU_ID},
            vltTargets,
            SoftPowerCycle::gimbal,
            std::nullopt,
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
    static const QList<HalvorineProduct> products{HalvorineProduct::voranController, HalvorineProduct::voranGimbal,
                                                  HalvorineProduct::voranLtGimbal};
    return products;
}

std::optional<HalvorineProduct> productForKey(const QString &key)
{
    for (HalvorineProduct p : registeredProducts()) {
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
        if (reg.terminals.contains(P::BC_MCU_ID))
            result.insert(reg.primaryTerminal);
    }
    return result;
}

} // namespace hv::registry
