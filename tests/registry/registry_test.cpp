/*
 * Pins the registry's lookup tables by value: project ids to and from numbers and typed text,
 * target registrations with their flasher settings, firmware-to-target compatibility, products and
 * Basecam device ids. The tests call the lookup functions directly and share no state, so they can
 * run in any order. Simple lookups are compared with literals, while the SAPI test first builds
 * its own expected table and then compares the registrations with it field by field. Adding,
 * removing or moving a target therefore needs matching changes to the counts, the positions and
 * the expected rows.
 */
#include "registry/basecam_device_id.h"
#include "registry/product_registration.h"
#include "registry/target_registration.h"
#include "services/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace hv::registry;
using P = HalvorineProjectIds;

TEST(ProjectIds, NumbersOutsideTheTableAreInvalid)
{
    // 112 lies just past the 111 checked below. -1 would turn into 255 if it were narrowed to an
    // unsigned byte, so both are tried.
    for (int n : {0, 30, 99, 112, 255, 254, -1})
        EXPECT_EQ(projectIdFromNumber(n), P::INVALID_PROJECT) << n;
    EXPECT_EQ(projectIdFromNumber(25), P::VLT_GCU_ID);
    EXPECT_EQ(projectIdFromNumber(111), P::TB50_BATTERY_SLED_F_ID);
    EXPECT_EQ(allProjectIds().size(), 42u);
    EXPECT_EQ(projectIdText(P::GCU_ID), "HalvorineProjectIds.GCU_ID");
}

// What a user types for a module: its number or its name, in any case; nothing else.
TEST(ProjectIds, ReadFromWhatAUserTypes)
{
    // Outer spaces and letter case are ignored, but the rest must match in full: "GCU" is only
    // part of a name. Numbers are plain decimal, so "0x19" is refused although it equals 25, and
    // "2.0" although 2 is valid. The invalid id is not reachable by name: "INVALID_PROJECT" gives
    // no value at all.
    const std::vector<std::pair<QString, std::optional<P>>> cases = {
        {"25", P::VLT_GCU_ID},       {" 2 ", P::GCU_ID},          {"VLT_GCU_ID", P::VLT_GCU_ID},
        {"vlt_gcu_id", P::VLT_GCU_ID}, {"Gcu_Id", P::GCU_ID},     {"254", std::nullopt},
        {"INVALID_PROJECT", std::nullopt}, {"30", std::nullopt},  {"", std::nullopt},
        {"GCU", std::nullopt},       {"0x19", std::nullopt},      {"2.0", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(projectIdFromText(text), expected) << text.toStdString();
}

TEST(Targets, RegistrationOrderAndGaps)
{
    EXPECT_EQ(targetRegistrations().size(), 37u);
    // The order of the registrations is checked as well as their content, so a new entry near the
    // front shifts these positions.
    EXPECT_EQ(targetRegistrations().front().first, P::DISPLAY_ID);
    EXPECT_EQ(targetRegistrations()[1].first, P::GCU_ID);
    EXPECT_EQ(targetRegistrations()[2].first, P::VLT_GCU_ID);
    EXPECT_EQ(targetRegistrations().back().first, P::BC_MTR_DRV_7_ID);
    // These four are real ids without a registration. The lookup answers them with a null pointer,
    // just as it does for INVALID_PROJECT, so callers have to test the result.
    for (P id : {P::BC_CAN_IMU_MAIN_ID, P::BC_CAN_IMU_FRAME_ID, P::BC_CAN_HUB1_ID, P::BC_CAN_HUB2_ID,
                 P::INVALID_PROJECT})
        EXPECT_EQ(targetRegistrationFor(id), nullptr) << projectIdName(id).toStdString();
}

TEST(Targets, FlasherSettingsFollowTheTable)
{
    const auto *assets = targetRegistrationFor(P::DISPLAY_ASSETS_ID);
    // A fatal check, because the next lines dereference the pointer.
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->sapi.layout, ImageLayout::assets);
    EXPECT_EQ(assets->sapi.eraseTimeout, std::chrono::seconds(300));
    EXPECT_EQ(targetRegistrationFor(P::GPM_ID)->sapi.ackTimeout, std::chrono::seconds(3));
    EXPECT_FALSE(targetRegistrationFor(P::DISPLAY_ID)->sapi.headerTargetCheck);
    EXPECT_EQ(targetRegistrationFor(P::CONTROLLER_WIRELESS_ID)->sapi.burst, 10);
    EXPECT_EQ(targetRegistrationFor(P::BC_MCU_ID)->flasher, FlasherKind::basecamMcu);
    EXPECT_EQ(targetRegistrationFor(P::WHEELS_C_ID)->name, "Wheels Module C");
}

// Every SAPI target as the product table gives it: what it accepts, where it is reached and how
// its flasher is set up. A flag or number put in the wrong field shows here.
TEST(Targets, EverySapiTargetMatchesTheProductTable)
{
    using namespace std::chrono_literals;
    // The terminals are compared as lists, so the order of the ids counts, not just which ones are
    // present.
    const QList<P> gimbalSide{P::GCU_ID, P::VLT_GCU_ID, P::TORVA_GCU_ID, P::MERIDO_GCU_ID, P::COPROC_ID};
    const QList<P> controllerSide{P::COPROC_ID, P::DISPLAY_ID};
    struct Row {
        P id;
        QString name;
        // The id of the firmware the target takes, compared with the registration's projectId. It
        // can differ from the target's own id: GIMBAL_WIRELESS_ID accepts CONTROLLER_WIRELESS_ID.
        P accepts;
        QList<P> terminals;
        SapiFlasherSettings settings;
    };
    // Settings not named in a row keep the defaults of SapiFlasherSettings. Only the display
    // assets row names eraseTimeout, at 300 s.
    std::vector<Row> rows{
        {P::DISPLAY_ID, "Controller Display", P::DISPLAY_ID, {P::DISPLAY_ID, P::COPROC_ID},
         {.layout = ImageLayout::display, .burst = 15, .ackTimeout = 2s, .headerTargetCheck = false}},
        {P::SPINE_ID, "Spine Display", P::SPINE_ID, gimbalSide,
         {.layout = ImageLayout::display, .burst = 15, .ackTimeout = 2s, .headerTargetCheck = true}},
        {P::GPM_ID, "Gimbal Power Module", P::GPM_ID, gimbalSide,
         {.layout = ImageLayout::main, .burst = 15, .ackTimeout = 3s, .headerTargetCheck = true}},
        {P::WHEELS_ID, "Wheels Module", P::WHEELS_ID, controllerSide,
         {.layout = ImageLayout::main, .burst = 20, .ackTimeout = 2s, .headerTargetCheck = false}},
        {P::COPROC_ID, "Controller Co-Processor", P::COPROC_ID, controllerSide,
         {.layout = ImageLayout::main, .burst = 20, .ackTimeout = 2s, .headerTargetCheck = true}},
        {P::CONTROLLER_WIRELESS_ID, "Wireless Radio - Controller", P::CONTROLLER_WIRELESS_ID, controllerSide,
         {.layout = ImageLayout::main, .burst = 10, .ackTimeout = 2s, .headerTargetCheck = false}},
        {P::GIMBAL_WIRELESS_ID, "Wireless Radio - Gimbal", P::CONTROLLER_WIRELESS_ID, gimbalSide,
         {.layout = ImageLayout::main, .burst = 10, .ackTimeout = 2s, .headerTargetCheck = false}},
        {P::DISPLAY_ASSETS_ID, "Display Assets", P::DISPLAY_ASSETS_ID, {P::DISPLAY_ID},
         {.layout = ImageLayout::assets, .burst = 15, .ackTimeout = 2s, .headerTargetCheck = true, .eraseTimeout = 300s}},
        {P::SPINE_ASSETS_ID, "Spine Assets", P::SPINE_ASSETS_ID, gimbalSide,
         {.layout = ImageLayout::assets, .burst = 15, .ackTimeout = 2s, .headerTargetCheck = true}},
        {P::VRNECO_SERIAL_ADAPTER_ID, "Serial Adapter", P::VRNECO_SERIAL_ADAPTER_ID,
         {P::COPROC_ID, P::GCU_ID, P::VLT_GCU_ID, P::TORVA_GCU_ID, P::MERIDO_GCU_ID, P::DISPLAY_ID},
         {.layout = ImageLayout::small, .burst = 20, .ackTimeout = 2s, .headerTargetCheck = true}},
        {P::TB50_BATTERY_SLED_ID, "TB50 Battery Sled", P::TB50_BATTERY_SLED_ID, gimbalSide,
         {.layout = ImageLayout::small, .burst = 20, .ackTimeout = 2s, .headerTargetCheck = false}},
    };
    // The four control units share one name and one setup. Each lists itself as its first
    // terminal, then the co-processor.
    for (P gcu : {P::GCU_ID, P::VLT_GCU_ID, P::TORVA_GCU_ID, P::MERIDO_GCU_ID})
        rows.push_back({gcu, "Gimbal Control Unit", gcu, {gcu, P::COPROC_ID},
                        {.layout = ImageLayout::main, .burst = 20, .ackTimeout = 2s, .headerTargetCheck = true}});
    // The lettered wheels and sleds are their kind's row under their own id and name.
    for (const auto &[kind, first] : {std::pair{P::WHEELS_ID, P::WHEELS_A_ID},
                                       std::pair{P::TB50_BATTERY_SLED_ID, P::TB50_BATTERY_SLED_A_ID}}) {
        // Copied rather than referenced: the push_back below may reallocate the vector, which
        // would leave a reference into it dangling.
        const Row kindRow = *std::find_if(rows.begin(), rows.end(), [kind](const Row &r) { return r.id == kind; });
        for (int i = 0; i < 6; ++i) {
            Row row = kindRow;
            // The six lettered ids must be consecutive. For the wheels, i = 2 gives WHEELS_A_ID +
            // 2 and the name "Wheels Module C", while `accepts` stays WHEELS_ID from the copied
            // row.
            row.id = P(int(first) + i);
            row.name = kindRow.name + ' ' + QChar('A' + i);
            rows.push_back(row);
        }
    }
    int sapiTargets = 0;
    for (const auto &[id, registration] : targetRegistrations())
        sapiTargets += registration.flasher == FlasherKind::sapi ? 1 : 0;
    // 11 written rows, 4 control units and 12 lettered variants make 27. The loop below finds a
    // row without a registration; this count finds a SAPI registration without a row.
    EXPECT_EQ(sapiTargets, int(rows.size()));
    for (const Row &row : rows) {
        SCOPED_TRACE(projectIdName(row.id).toStdString());
        const TargetRegistration *registration = targetRegistrationFor(row.id);
        ASSERT_NE(registration, nullptr);
        EXPECT_EQ(registration->name, row.name);
        EXPECT_EQ(registration->projectId, row.accepts);
        EXPECT_EQ(registration->terminals, row.terminals);
        EXPECT_EQ(registration->flasher, FlasherKind::sapi);
        EXPECT_EQ(registration->sapi, row.settings);
    }
}

TEST(Targets, CompatibleTargets)
{
    // Keeps the order in which compatibleTargets returns the entries, so the comparisons below
    // check that order too.
    auto ids = [](P firmware) {
        std::vector<P> out;
        for (const auto &[id, reg] : compatibleTargets(firmware))
            out.push_back(id);
        return out;
    };
    // No target accepts firmware built under these two ids, although both exist as targets: they
    // take the pan motor driver's and the controller radio's firmware instead.
    EXPECT_TRUE(ids(P::BC_ROLL_MTR_DRV_ID).empty());
    EXPECT_TRUE(ids(P::GIMBAL_WIRELESS_ID).empty());
    EXPECT_EQ(ids(P::CONTROLLER_WIRELESS_ID), (std::vector<P>{P::CONTROLLER_WIRELESS_ID, P::GIMBAL_WIRELESS_ID}));
    EXPECT_EQ(ids(P::BC_PAN_MTR_DRV_ID),
              (std::vector<P>{P::BC_PAN_MTR_DRV_ID, P::BC_ROLL_MTR_DRV_ID, P::BC_TILT_MTR_DRV_ID}));
    // The plain wheels module plus its six lettered variants.
    EXPECT_EQ(ids(P::WHEELS_ID).size(), 7u);
}

TEST(Products, LookupsAndTerminals)
{
    EXPECT_EQ(productForKey("vlt"), HalvorineProduct::voranLtGimbal);
    // Product keys are case-sensitive, unlike the project names a user types.
    EXPECT_FALSE(productForKey("VLT").has_value());
    EXPECT_EQ(gimbalPrimaryTerminals(), (QSet<P>{P::GCU_ID, P::VLT_GCU_ID}));
    EXPECT_EQ(productRegistrationFor(HalvorineProduct::voranLtGimbal).targets.size(), 13);
    EXPECT_EQ(productRegistrationFor(HalvorineProduct::voranController).onConnect, SoftPowerCycle::controller);
}

TEST(Basecam, DeviceIds)
{
    EXPECT_EQ(basecamDeviceIdFor(P::BC_TILT_MTR_DRV_ID), BasecamDeviceId::canDrv3);
    EXPECT_EQ(basecamDeviceIdFor(P::BC_CAN_HUB2_ID), BasecamDeviceId::canHub2);
    try {
        // An id without a Basecam counterpart must throw. If it returns instead, FAIL reports
        // that, and an exception of another type is not caught here, so it fails the test too.
        basecamDeviceIdFor(P::BC_MCU_ID);
        FAIL() << "expected an error";
    } catch (const hv::Error &e) {
        EXPECT_EQ(e.text(), "HalvorineProjectIds HalvorineProjectIds.BC_MCU_ID cannot be converted to BasecamDeviceId");
    }
}
