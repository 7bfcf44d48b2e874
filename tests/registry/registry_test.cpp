#include "registry/basecam_device_id.h"
#include "registry/product_registration.h"
#include "registry/target_registration.h"
#include "services/error.h"

#include <gtest/gtest.h>

using namespace hv::registry;
using P = HalvorineProjectIds;

TEST(ProjectIds, NumbersOutsideTheTableAreInvalid)
{
    for (int n : {0, 30, 99, 112, 255, 254, -1})
        EXPECT_EQ(projectIdFromNumber(n), P::INVALID_PROJECT) << n;
    EXPECT_EQ(projectIdFromNumber(25), P::VLT_GCU_ID);
    EXPECT_EQ(projectIdFromNumber(111), P::TB50_BATTERY_SLED_F_ID);
    EXPECT_EQ(allProjectIds().size(), 42u);
    EXPECT_EQ(projectIdText(P::GCU_ID), "HalvorineProjectIds.GCU_ID");
}

TEST(Targets, RegistrationOrderAndGaps)
{
    EXPECT_EQ(targetRegistrations().size(), 37u);
    EXPECT_EQ(targetRegistrations().front().first, P::DISPLAY_ID);
    EXPECT_EQ(targetRegistrations()[1].first, P::GCU_ID);
    EXPECT_EQ(targetRegistrations()[2].first, P::VLT_GCU_ID);
    EXPECT_EQ(targetRegistrations().back().first, P::BC_MTR_DRV_7_ID);
    for (P id : {P::BC_CAN_IMU_MAIN_ID, P::BC_CAN_IMU_FRAME_ID, P::BC_CAN_HUB1_ID, P::BC_CAN_HUB2_ID,
                 P::INVALID_PROJECT})
        EXPECT_EQ(targetRegistrationFor(id), nullptr) << projectIdName(id).toStdString();
}

TEST(Targets, FlasherSettingsFollowTheTable)
{
    const auto *assets = targetRegistrationFor(P::DISPLAY_ASSETS_ID);
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->sapi.layout, ImageLayout::assets);
    EXPECT_EQ(assets->sapi.eraseTimeout, std::chrono::seconds(300));
    EXPECT_EQ(targetRegistrationFor(P::GPM_ID)->sapi.ackTimeout, std::chrono::seconds(3));
    EXPECT_FALSE(targetRegistrationFor(P::DISPLAY_ID)->sapi.headerTargetCheck);
    EXPECT_EQ(targetRegistrationFor(P::CONTROLLER_WIRELESS_ID)->sapi.burst, 10);
    EXPECT_EQ(targetRegistrationFor(P::BC_MCU_ID)->flasher, FlasherKind::basecamMcu);
    EXPECT_EQ(targetRegistrationFor(P::WHEELS_C_ID)->name, "Wheels Module C");
}

TEST(Targets, CompatibleTargets)
{
    auto ids = [](P firmware) {
        std::vector<P> out;
        for (const auto &[id, reg] : compatibleTargets(firmware))
            out.push_back(id);
        return out;
    };
    EXPECT_TRUE(ids(P::BC_ROLL_MTR_DRV_ID).empty());
    EXPECT_TRUE(ids(P::GIMBAL_WIRELESS_ID).empty());
    EXPECT_EQ(ids(P::CONTROLLER_WIRELESS_ID), (std::vector<P>{P::CONTROLLER_WIRELESS_ID, P::GIMBAL_WIRELESS_ID}));
    EXPECT_EQ(ids(P::BC_PAN_MTR_DRV_ID),
              (std::vector<P>{P::BC_PAN_MTR_DRV_ID, P::BC_ROLL_MTR_DRV_ID, P::BC_TILT_MTR_DRV_ID}));
    EXPECT_EQ(ids(P::WHEELS_ID).size(), 7u);
}

TEST(Products, LookupsAndTerminals)
{
    EXPECT_EQ(productForKey("vlt"), HalvorineProduct::voranLtGimbal);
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
        basecamDeviceIdFor(P::BC_MCU_ID);
        FAIL() << "expected an error";
    } catch (const hv::Error &e) {
        EXPECT_EQ(e.text(), "HalvorineProjectIds HalvorineProjectIds.BC_MCU_ID cannot be converted to BasecamDeviceId");
    }
}
