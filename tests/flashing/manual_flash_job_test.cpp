// The one resolution of a manual flash, shared by the flash command and the manual update dialog:
// which port, whether and which GCU port, which recovery and flasher.
#include "support/async_test_support.h"

#include "flashing/manual_flash_job.h"

#include <gtest/gtest.h>

namespace hv::flashing {
namespace {

using P = registry::HalvorineProjectIds;
using M = McuRecoveryMode;

// Stands in for the port search and the flasher choice. Each resolver notes its arguments in
// `calls` before it answers, so a test can check which ones ran and in what order. The resolvers
// hold a pointer to this object, so it must stay in place and outlive them.
struct Finder {
    // The ports the searches find; an empty optional means that nothing answered.
    std::optional<QString> port = QStringLiteral("/dev/ttyB");
    std::optional<QString> gcu = QStringLiteral("/dev/ttyA");
    QStringList calls;

    ManualFlashResolvers resolvers()
    {
        ManualFlashResolvers r;
        // A coroutine lambda reaches `this` through its closure, so the resolvers must also live
        // until the task has finished.
        r.resolvePort = [this](QString option, P target) -> QCoro::Task<std::optional<QString>> {
            calls << QStringLiteral("port %1 %2").arg(option).arg(registry::projectIdNumber(target));
            co_return port;
        };
        r.resolveGcuPort = [this](QString option) -> QCoro::Task<std::optional<QString>> {
            calls << QStringLiteral("gcu %1").arg(option);
            co_return gcu;
        };
        // A missing GCU port is noted as "-", as in "factory 11 manual -".
        r.flasherFactory = [this](P target, M mode, std::optional<QString> gcuPort) -> std::optional<FlasherFactory> {
            calls << QStringLiteral("factory %1 %2 %3")
                         .arg(registry::projectIdNumber(target))
                         .arg(mcuRecoveryModeName(mode), gcuPort.value_or(QStringLiteral("-")));
            // The tests check only that a factory is there and do not run it, so a null flasher is
            // enough.
            return FlasherFactory([](const QString &) { return std::unique_ptr<Flasher>(); });
        };
        return r;
    }
};

// Comparing the whole call list pins the order and also shows which steps were skipped. A failed
// search ends the list: when no GCU answers, it stops at "gcu auto" and no flasher is chosen.
TEST(ManualFlashJob, ResolvesThePortThenTheGcuPortThenTheFlasher)
{
    struct Case {
        const char *name;
        ManualFlashRequest request;
        // What the searches find. This matters only where the request says kAutoPort, since a
        // given port is taken without asking a resolver.
        bool portFound, gcuFound;
        ManualFlashMissing missing;
        QStringList calls; // the resolutions asked for, and "found X" when the port was told
        QString port, gcuPort;
    };
    // In the call texts 2 is GCU_ID and 11 is BC_MCU_ID. A GCU request with automatic recovery
    // reaches the factory as disabled and starts no GCU search.
    const Case cases[] = {
        {"auto port", {P::GCU_ID, kAutoPort, M::disabled, kAutoPort}, true, true, ManualFlashMissing::none,
         {"port auto 2", "found /dev/ttyB", "factory 2 disabled -"}, "/dev/ttyB", "-"},
        {"a given port is used as it is", {P::GCU_ID, "/dev/ttyC", M::disabled, kAutoPort}, true, true,
         ManualFlashMissing::none, {"found /dev/ttyC", "factory 2 disabled -"}, "/dev/ttyC", "-"},
        {"no port answers", {P::GCU_ID, kAutoPort, M::disabled, kAutoPort}, false, true, ManualFlashMissing::port,
         {"port auto 2"}, "", ""},
        {"recovery applies to the controller only", {P::GCU_ID, "/dev/ttyC", M::automatic, kAutoPort}, true, true,
         ManualFlashMissing::none, {"found /dev/ttyC", "factory 2 disabled -"}, "/dev/ttyC", "-"},
        {"manual recovery needs no GCU", {P::BC_MCU_ID, "/dev/ttyC", M::manual, kAutoPort}, true, true,
         ManualFlashMissing::none, {"found /dev/ttyC", "factory 11 manual -"}, "/dev/ttyC", "-"},
        {"auto recovery finds the GCU after telling the port", {P::BC_MCU_ID, "/dev/ttyC", M::automatic, kAutoPort},
         true, true, ManualFlashMissing::none, {"found /dev/ttyC", "gcu auto", "factory 11 auto /dev/ttyA"}, "/dev/ttyC",
         "/dev/ttyA"},
        {"a given GCU port is used as it is", {P::BC_MCU_ID, "/dev/ttyC", M::automatic, "/dev/ttyD"}, true, true,
         ManualFlashMissing::none, {"found /dev/ttyC", "factory 11 auto /dev/ttyD"}, "/dev/ttyC", "/dev/ttyD"},
        {"no GCU answers", {P::BC_MCU_ID, "/dev/ttyC", M::automatic, kAutoPort}, true, false,
         ManualFlashMissing::gcuPort, {"found /dev/ttyC", "gcu auto"}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Finder for each case, so that `calls` starts empty and a port reset below does
        // not carry over.
        Finder finder;
        if (!c.portFound)
            finder.port.reset();
        if (!c.gcuFound)
            finder.gcu.reset();
        // The callback writes into the same list as the resolvers, which is what proves that the
        // port is told before the GCU search begins.
        const ManualFlashResolution resolution = testing::runAsync(resolveManualFlash(
            c.request, finder.resolvers(), [&](const QString &port) { finder.calls << QStringLiteral("found ") + port; }));
        EXPECT_EQ(resolution.missing, c.missing);
        EXPECT_EQ(finder.calls, c.calls);
        // A job exists exactly when nothing is missing; a mismatch ends the test before the job is
        // read.
        ASSERT_EQ(resolution.job.has_value(), c.missing == ManualFlashMissing::none);
        // Cases without a job leave their port columns empty, and those are not compared.
        if (!resolution.job)
            continue;
        EXPECT_EQ(resolution.job->target, c.request.target);
        EXPECT_EQ(resolution.job->port, c.port);
        EXPECT_EQ(resolution.job->gcuPort.value_or(QStringLiteral("-")), c.gcuPort);
        EXPECT_TRUE(resolution.job->factory.has_value());
    }
}

// A recovery flasher needs both the controller as target and a mode other than disabled; otherwise
// the resolver returns an empty optional. Only the flasher choice is called here, neither of the
// port searches.
TEST(ManualFlashJob, TheRealResolversMakeARecoveryFlasherForTheControllerOnly)
{
    const ManualFlashResolvers resolvers = ManualFlashResolvers::scanning(QLatin1StringView("ManualFlashJobTest"));
    // The same mode and GCU port give a factory for the controller below, so the target alone
    // makes the difference.
    EXPECT_FALSE(resolvers.flasherFactory(P::GCU_ID, M::automatic, QStringLiteral("/dev/ttyA")));
    EXPECT_FALSE(resolvers.flasherFactory(P::BC_MCU_ID, M::disabled, std::nullopt)) << "the controller's own flasher";
    EXPECT_TRUE(resolvers.flasherFactory(P::BC_MCU_ID, M::manual, std::nullopt));
    EXPECT_TRUE(resolvers.flasherFactory(P::BC_MCU_ID, M::automatic, QStringLiteral("/dev/ttyA")));
    EXPECT_EQ(gcuPortNotFoundText(),
              QStringLiteral("Could not find a GCU COM port. Connect the gimbal or select a GCU port manually."));
}

} // namespace
} // namespace hv::flashing
