/*
 * Defines every module that can be flashed, with the firmware it accepts, the ports that reach it
 * and the flasher settings, and looks modules up by target or by firmware. Each entry pairs a
 * target id with a registration whose projectId is the accepted firmware; the two ids differ where
 * several modules share one image. The table is built once, on first use, and lookups return
 * pointers into it, so it must not be changed after that.
 */
#include "registry/target_registration.h"

namespace hv::registry {

namespace {
using P = HalvorineProjectIds;
using namespace std::chrono_literals;

// The table copies these lists when it is first built, so targetRegistrations must not be called
// from a static initialiser in another source file, which may run before these lists exist.
const QList<P> kGimbalSideTerminals{P::GCU_ID, P::VLT_GCU_ID, P::TORVA_GCU_ID, P::MERIDO_GCU_ID, P::COPROC_ID};
const QList<P> kControllerSideTerminals{P::COPROC_ID, P::DISPLAY_ID};

// The first argument is the firmware the module accepts, not the target's own id; the caller
// supplies that as the key when it adds the entry.
TargetRegistration sapiTarget(P accepts, QString name, QList<P> terminals, SapiFlasherSettings settings)
{
    return TargetRegistration{.projectId = accepts,
                              .name = std::move(name),
                              .flasher = FlasherKind::sapi,
                              .sapi = settings,
                              .terminals = std::move(terminals)};
}

// Basecam modules are reached only through the BC_MCU_ID port. The sapi settings keep their
// defaults and have no meaning for these flasher kinds.
TargetRegistration basecamTarget(P accepts, const char *name, FlasherKind kind)
{
    return TargetRegistration{.projectId = accepts,
                              .name = QString::fromUtf8(name),
                              .flasher = kind,
                              .sapi = {},
                              .terminals = {P::BC_MCU_ID}};
}

// Returns a vector of pairs rather than a map, because the order of the add calls is the
// registration order that callers see.
std::vector<std::pair<P, TargetRegistration>> build()
{
    std::vector<std::pair<P, TargetRegistration>> r;
    auto add = [&r](P id, TargetRegistration reg) { r.emplace_back(id, std::move(reg)); };
    // A kind of module of which a product may carry six (A to F): one target for the kind, then
    // one per module, all taking the kind's firmware.
    auto addKindOfSix = [&add](P kind, const QString &name, P moduleA, const QList<P> &terminals,
                               SapiFlasherSettings settings) {
        add(kind, sapiTarget(kind, name, terminals, settings));
        // Needs the ids of modules A to F to be consecutive. For the wheels, i = 2 gives 100 + 2 =
        // WHEELS_C_ID, named "Wheels Module C", which accepts WHEELS_ID firmware.
        for (int i = 0; i < 6; ++i)
            add(P(int(moduleA) + i), sapiTarget(kind, name + QLatin1Char(' ') + QChar(u'A' + i), terminals, settings));
    };

    add(P::DISPLAY_ID, sapiTarget(P::DISPLAY_ID, "Controller Display", {P::DISPLAY_ID, P::COPROC_ID},
                                  {.layout = ImageLayout::display, .burst = 15, .headerTargetCheck = false}));
    const P gcus[] = {P::GCU_ID, P::VLT_GCU_ID, P::TORVA_GCU_ID, P::MERIDO_GCU_ID};
    // Each control unit accepts only its own firmware and is reached through its own port or the
    // co-processor's, though all four share one display name.
    for (P gcu : gcus)
        add(gcu, sapiTarget(gcu, "Gimbal Control Unit", {gcu, P::COPROC_ID},
                            {.layout = ImageLayout::main, .burst = 20, .headerTargetCheck = true}));
    add(P::SPINE_ID, sapiTarget(P::SPINE_ID, "Spine Display", kGimbalSideTerminals,
                                {.layout = ImageLayout::display, .burst = 15, .headerTargetCheck = true}));
    // Waits 3 s for an acknowledgement instead of the default 2 s.
    add(P::GPM_ID, sapiTarget(P::GPM_ID, "Gimbal Power Module", kGimbalSideTerminals,
                              {.layout = ImageLayout::main, .burst = 15, .ackTimeout = 3s, .headerTargetCheck = true}));
    addKindOfSix(P::WHEELS_ID, QStringLiteral("Wheels Module"), P::WHEELS_A_ID, kControllerSideTerminals,
                 {.layout = ImageLayout::main, .burst = 20, .headerTargetCheck = false});
    add(P::COPROC_ID, sapiTarget(P::COPROC_ID, "Controller Co-Processor", kControllerSideTerminals,
                                 {.layout = ImageLayout::main, .burst = 20, .headerTargetCheck = true}));
    add(P::CONTROLLER_WIRELESS_ID, sapiTarget(P::CONTROLLER_WIRELESS_ID, "Wireless Radio - Controller",
                                              kControllerSideTerminals,
                                              {.layout = ImageLayout::main, .burst = 10, .headerTargetCheck = false}));
    // The gimbal radio takes the same image as the controller radio, so firmware marked
    // CONTROLLER_WIRELESS_ID matches both targets and GIMBAL_WIRELESS_ID matches none as firmware.
    add(P::GIMBAL_WIRELESS_ID, sapiTarget(P::CONTROLLER_WIRELESS_ID, "Wireless Radio - Gimbal",
                                          kGimbalSideTerminals,
                                          {.layout = ImageLayout::main, .burst = 10, .headerTargetCheck = false}));
    add(P::DISPLAY_ASSETS_ID,
        sapiTarget(P::DISPLAY_ASSETS_ID, "Display Assets", {P::DISPLAY_ID},
                   {.layout = ImageLayout::assets, .burst = 15, .headerTargetCheck = true, .eraseTimeout = 300s}));
    add(P::SPINE_ASSETS_ID,
        sapiTarget(P::SPINE_ASSETS_ID, "Spine Assets", kGimbalSideTerminals,
                   {.layout = ImageLayout::assets, .burst = 15, .headerTargetCheck = true}));
    addKindOfSix(P::TB50_BATTERY_SLED_ID, QStringLiteral("TB50 Battery Sled"), P::TB50_BATTERY_SLED_A_ID,
                 kGimbalSideTerminals, {.layout = ImageLayout::small, .burst = 20, .headerTargetCheck = false});
    add(P::VRNECO_SERIAL_ADAPTER_ID,
        sapiTarget(P::VRNECO_SERIAL_ADAPTER_ID, "Serial Adapter",
                   {P::COPROC_ID, P::GCU_ID, P::VLT_GCU_ID, P::TORVA_GCU_ID, P::MERIDO_GCU_ID, P::DISPLAY_ID},
                   {.layout = ImageLayout::small, .burst = 20, .headerTargetCheck = true}));
    add(P::BC_MCU_ID, basecamTarget(P::BC_MCU_ID, "Stabilization Unit", FlasherKind::basecamMcu));
    add(P::BC_GPS_IMU_SENSOR_ID, basecamTarget(P::BC_GPS_IMU_SENSOR_ID, "IMU Sensor", FlasherKind::basecamCan));
    add(P::BC_GNSS_HUB_ID, basecamTarget(P::BC_GNSS_HUB_ID, "GPS Receiver", FlasherKind::basecamCan));
    add(P::BC_PAN_MTR_DRV_ID, basecamTarget(P::BC_PAN_MTR_DRV_ID, "Pan Motor Driver", FlasherKind::basecamCan));
    // The roll and tilt drivers accept the pan driver's firmware, so one image with
    // BC_PAN_MTR_DRV_ID serves three targets.
    add(P::BC_ROLL_MTR_DRV_ID, basecamTarget(P::BC_PAN_MTR_DRV_ID, "Roll Motor Driver", FlasherKind::basecamCan));
    add(P::BC_TILT_MTR_DRV_ID, basecamTarget(P::BC_PAN_MTR_DRV_ID, "Tilt Motor Driver", FlasherKind::basecamCan));
    const char *driverNames[] = {"Motor Driver 4", "Motor Driver 5", "Motor Driver 6", "Motor Driver 7"};
    for (int i = 0; i < 4; ++i) {
        // Drivers 4 to 7 have consecutive ids, 17 to 20, in the order of driverNames. Unlike roll
        // and tilt, each accepts firmware under its own id.
        const P id = P(int(P::BC_MTR_DRV_4_ID) + i);
        add(id, basecamTarget(id, driverNames[i], FlasherKind::basecamCan));
    }
    return r;
}
} // namespace

const std::vector<std::pair<P, TargetRegistration>> &targetRegistrations()
{
    // Built on the first call and kept until the program ends, which keeps the pointers from the
    // two lookups below valid.
    static const auto registrations = build();
    return registrations;
}

const TargetRegistration *targetRegistrationFor(HalvorineProjectIds targetId)
{
    for (const auto &[id, reg] : targetRegistrations()) {
        if (id == targetId)
            return &reg;
    }
    return nullptr;
}

std::vector<std::pair<HalvorineProjectIds, const TargetRegistration *>>
compatibleTargets(HalvorineProjectIds firmwareProjectId)
{
    std::vector<std::pair<HalvorineProjectIds, const TargetRegistration *>> result;
    for (const auto &[id, reg] : targetRegistrations()) {
        // Compares the accepted firmware, not the target id. WHEELS_ID yields seven targets, the
        // general one and A to F, while WHEELS_A_ID yields an empty list.
        if (reg.projectId == firmwareProjectId)
            result.emplace_back(id, &reg);
    }
    return result;
}

} // namespace hv::registry
