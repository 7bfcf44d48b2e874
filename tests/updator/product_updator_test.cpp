// ProductUpdator against the simulator's modules on pseudo-terminals: creation, the version
// report and its wheel and sled oddities, hydrate, connect and the hard refresh.
#include "updator_rig.h"

#include "services/logger_names.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace hv::updator {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProduct;
using P = registry::HalvorineProjectIds;
using testing::LogCapture;
using testing::module;
using testing::runAsync;
using testing::sapiPort;
using testing::UpdatorRig;

// The captured log is filtered by this name, so lines from other loggers cannot satisfy or break a
// check.
const QLatin1StringView kLogger = services::LoggerName::productUpdator;

// Keeps the order of the rows, so comparing two results checks order as well as content.
QList<P> rowIds(const DeviceRows &rows)
{
    QList<P> ids;
    for (const DeviceRow &row : rows)
        ids.append(row.deviceId);
    return ids;
}

// The reference points into the updator's own rows, so it is best read at once and looked up again
// after a call that may change them. A missing row throws, which fails the test where it happens
// instead of comparing against an empty row.
const DeviceRow &rowOf(const ProductUpdator &updator, P id)
{
    for (const DeviceRow &row : updator.rows())
        if (row.deviceId == id)
            return row;
    throw std::logic_error("no such row");
}

// Creation has two outcomes here: with a matching terminal the updator takes its port and builds
// its rows in the order of the registration; without one the constructor throws, and the message
// names the project id it looked for.
TEST(ProductUpdatorCreation, PicksThePrimaryPortAndMakesOnePendingRowPerTarget)
{
    struct Case {
        HalvorineProduct product;
        QList<sapi::ScanResult> terminals;
        QString primary; // empty: creation fails with `error`
        QString error;
    };
    // When two terminals match, the first in the list wins: b is chosen over c. Position alone
    // does not decide, as e is chosen over d. The third row shows that the id must match exactly,
    // since a VLT_GCU_ID terminal does not serve a product that needs GCU_ID.
    const Case cases[] = {
        {HalvorineProduct::voranLtGimbal,
         {{QStringLiteral("a"), P::BC_MCU_ID}, {QStringLiteral("b"), P::VLT_GCU_ID}, {QStringLiteral("c"), P::VLT_GCU_ID}},
         QStringLiteral("b"), {}},
        {HalvorineProduct::voranController, {{QStringLiteral("d"), P::DISPLAY_ID}, {QStringLiteral("e"), P::COPROC_ID}},
         QStringLiteral("e"), {}},
        {HalvorineProduct::voranGimbal, {{QStringLiteral("a"), P::BC_MCU_ID}, {QStringLiteral("b"), P::VLT_GCU_ID}}, {},
         QStringLiteral("No GCU_ID comport found among connected devices.")},
        {HalvorineProduct::voranController, {}, {}, QStringLiteral("No COPROC_ID comport found among connected devices.")},
    };
    for (const Case &c : cases) {
        if (c.primary.isEmpty()) {
            try {
                ProductUpdator updator(c.product, c.terminals);
                // Reached only when the constructor did not throw, which would otherwise pass
                // unnoticed.
                ADD_FAILURE() << "created " << registry::productName(c.product).toStdString();
            } catch (const std::exception &e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
            }
            continue;
        }
        ProductUpdator updator(c.product, c.terminals);
        EXPECT_EQ(updator.primaryPort(), c.primary);
        const registry::ProductRegistration &registration = registry::productRegistrationFor(c.product);
        // Has to stop the test on a mismatch, because the loop below uses the registration's index
        // on the rows.
        ASSERT_EQ(updator.rows().size(), registration.targets.size());
        for (qsizetype i = 0; i < registration.targets.size(); ++i) {
            const DeviceRow &row = updator.rows()[i];
            EXPECT_EQ(row.deviceId, registration.targets[i].projectId);
            EXPECT_EQ(row.required, registration.targets[i].required);
            EXPECT_EQ(row.target.name, registry::targetRegistrationFor(row.deviceId)->name);
            EXPECT_EQ(row.status, DeviceStatus::pending);
            // All three are optionals, so this asks that none of them is set, not that their texts
            // are empty.
            EXPECT_FALSE(row.currentVersion || row.availableVersion || row.error);
        }
    }
}

// Reports applied to the controller (which has wheel rows A to C) and to a VORAN LT (none).
TEST(ProductUpdatorReport, FansOutLegacyWheelsAndWarnsAboutMixedReports)
{
    // The three flags are separate because they do not move together: a mixed report is logged for
    // both products, but the user is notified only where the product has wheel rows.
    struct Case {
        const char *name;
        HalvorineProduct product;
        VersionReport report;
        QMap<P, QString> expectedCurrent; // rows named here; other rows must be disconnected
        bool legacy;
        bool mixedWarning;
        bool notification;
    };
    const QString v104 = QStringLiteral("1.0.4");
    // The shared wheel id is spread over rows A to C only when it comes alone: 1.0.4 then appears
    // in all three. Once any numbered wheel is reported beside it, only that wheel keeps a
    // version, so with B at 1.1.0 rows A and C stay disconnected.
    const Case cases[] = {
        {"legacy wheels", HalvorineProduct::voranController,
         {{P::COPROC_ID, "2.0.0"}, {P::WHEELS_ID, v104}},
         {{P::COPROC_ID, "2.0.0"}, {P::WHEELS_A_ID, v104}, {P::WHEELS_B_ID, v104}, {P::WHEELS_C_ID, v104}}, true, false,
         false},
        {"mixed wheels", HalvorineProduct::voranController,
         {{P::COPROC_ID, "2.0.0"}, {P::WHEELS_ID, v104}, {P::WHEELS_B_ID, "1.1.0"}},
         {{P::COPROC_ID, "2.0.0"}, {P::WHEELS_B_ID, "1.1.0"}}, false, true, true},
        {"mixed wheels, no wheel rows", HalvorineProduct::voranLtGimbal,
         {{P::VLT_GCU_ID, "1.0.0"}, {P::WHEELS_ID, v104}, {P::WHEELS_B_ID, "1.1.0"}},
         {{P::VLT_GCU_ID, "1.0.0"}}, false, true, false},
        {"enumerated wheels only", HalvorineProduct::voranController,
         {{P::WHEELS_A_ID, "1.1.0"}, {P::WHEELS_C_ID, "1.2.0"}},
         {{P::WHEELS_A_ID, "1.1.0"}, {P::WHEELS_C_ID, "1.2.0"}}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the updator, which is handed a pointer to it and must not outlive it.
        testing::RecordingSink sink;
        ProductUpdatorServices env;
        env.notifications = &sink;
        const registry::ProductRegistration &registration = registry::productRegistrationFor(c.product);
        // A single terminal with the product's own primary id is enough to create the updator. The
        // port is never opened, since the report is applied directly.
        ProductUpdator updator(c.product, {{QStringLiteral("p"), registration.primaryTerminal}}, env);
        LogCapture logs;
        updator.applyReport(c.report);
        EXPECT_EQ(updator.legacyWheels(), c.legacy);
        for (const DeviceRow &row : updator.rows()) {
            const auto expected = c.expectedCurrent.constFind(row.deviceId);
            // A row the case does not name must carry all three marks of a module that did not
            // answer: no version, the error text and the disconnected status.
            if (expected == c.expectedCurrent.cend()) {
                EXPECT_FALSE(row.currentVersion) << registry::projectIdName(row.deviceId).toStdString();
                EXPECT_EQ(row.error, QStringLiteral("No firmware version reported"));
                EXPECT_EQ(row.status, DeviceStatus::disconnected);
            } else {
                EXPECT_EQ(row.currentVersion, *expected) << registry::projectIdName(row.deviceId).toStdString();
                EXPECT_FALSE(row.error);
            }
        }
        // Each expected line is compared with a flag, so a line that appears where it should not
        // fails the test just like one that is missing.
        const QStringList lines = logs.lines(kLogger);
        EXPECT_EQ(lines.contains(QStringLiteral("WARNING Mixed wheel firmware report detected: shared WHEELS_ID is present "
                                                "alongside enumerated wheel ids.")),
                  c.mixedWarning);
        EXPECT_EQ(lines.contains(QStringLiteral("INFO Legacy wheels detected \u2013 fanned out version 1.0.4 to "
                                                "enumerated wheel rows")),
                  c.legacy);
        EXPECT_EQ(sink.warnings.contains(QStringLiteral(
                      "Detected mixed wheel firmware during refresh. Wheel updates may require manual isolation.")),
                  c.notification);
        EXPECT_TRUE(sink.errors.isEmpty());
    }
}

// Covers how a report meets versions already known from a manifest, and what is logged for modules
// that did not report a usable version.
TEST(ProductUpdatorReport, LogsRequiredModulesMissingAndKeepsAvailableVersions)
{
    ProductUpdator updator(HalvorineProduct::voranController, {{QStringLiteral("p"), P::COPROC_ID}});
    // Comes before the report on purpose: applying a report must leave the available version
    // alone. With 2.0.0 on both sides the row then ends up to date.
    updator.hydrate({{P::COPROC_ID, {P::COPROC_ID, "2.0.0", "c.bin", "00"}}});
    LogCapture logs;
    updator.applyReport({{P::COPROC_ID, "2.0.0"}, {P::CONTROLLER_WIRELESS_ID, "0.0.0"}, {P::DISPLAY_ID, "1.0.0"},
                         {P::DISPLAY_ASSETS_ID, "1.0.0"}});
    EXPECT_EQ(rowOf(updator, P::COPROC_ID).status, DeviceStatus::upToDate);
    EXPECT_EQ(rowOf(updator, P::COPROC_ID).availableVersion, QStringLiteral("2.0.0"));
    // Answered with 0.0.0: disconnected although it answered, and no error text.
    EXPECT_EQ(rowOf(updator, P::CONTROLLER_WIRELESS_ID).status, DeviceStatus::disconnected);
    EXPECT_FALSE(rowOf(updator, P::CONTROLLER_WIRELESS_ID).error);
    // Reported, but the manifest offered nothing for it, so there is no version to compare with
    // and the row stays pending.
    EXPECT_EQ(rowOf(updator, P::DISPLAY_ID).status, DeviceStatus::pending);
    const QStringList lines = logs.lines(kLogger);
    // The radio is listed as missing although it did report, because 0.0.0 counts as no firmware.
    EXPECT_TRUE(lines.contains(QStringLiteral("WARNING Required devices missing from FW report: deviceId=CONTROLLER_WIRELESS_ID, "
                                              "firmwareId=CONTROLLER_WIRELESS_ID, name=Wireless Radio - Controller")))
        << lines.join('\n').toStdString();
    // The line gives both ids because they differ for wheels: the row is WHEELS_A_ID, while its
    // firmware is filed under WHEELS_ID.
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO No firmware version reported for deviceId=WHEELS_A_ID, firmwareId=WHEELS_ID, "
                                              "name=Wheels Module A")));
}

// The report comes first and the manifest second, the reverse of the test above. Rows with both
// versions can then be compared, and each manifest entry is matched to rows by firmware id.
TEST(ProductUpdatorHydrate, SetsAvailableVersionsByFirmwareIdAndWarnsAboutUnneededFirmware)
{
    ProductUpdator updator(HalvorineProduct::voranLtGimbal, {{QStringLiteral("p"), P::VLT_GCU_ID}});
    DeviceRows sent;
    // Keeps only the latest rows sent. The report may send some as well, so what is checked below
    // is the state after the manifest.
    QObject::connect(&updator, &ProductUpdator::devicesChanged, [&sent](const DeviceRows &rows) { sent = rows; });
    updator.applyReport({{P::VLT_GCU_ID, "1.0.0"}, {P::GIMBAL_WIRELESS_ID, "1.0.9"}, {P::GPM_ID, "1.1.0"}});
    LogCapture logs;
    // Three entries for three situations: one whose firmware id equals its row's id, one that
    // serves a row with another id, and one that no row of this product uses.
    updator.hydrate({{P::VLT_GCU_ID, {P::VLT_GCU_ID, "1.2.0", "g.bin", "00"}},
                     {P::CONTROLLER_WIRELESS_ID, {P::CONTROLLER_WIRELESS_ID, "1.1.1", "w.bin", "00"}},
                     {P::COPROC_ID, {P::COPROC_ID, "9.0.0", "c.bin", "00"}}});
    EXPECT_EQ(rowOf(updator, P::VLT_GCU_ID).status, DeviceStatus::readyForUpdate);
    // The gimbal's radio runs the controller radio's firmware.
    EXPECT_EQ(rowOf(updator, P::GIMBAL_WIRELESS_ID).availableVersion, QStringLiteral("1.1.1"));
    // It reported 1.1.0, but the manifest has no entry for it, so there is nothing to update to.
    EXPECT_EQ(rowOf(updator, P::GPM_ID).status, DeviceStatus::pending);
    EXPECT_EQ(rowIds(sent), rowIds(updator.rows()));
    // The index follows the order of the registration's targets, so adding or moving a target
    // there can shift it.
    EXPECT_EQ(sent[6].status, DeviceStatus::readyForUpdate);
    const QStringList lines = logs.lines(kLogger);
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO Hydrating available firmware from manifest. Len: 3")));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "INFO Matched firmwareId=CONTROLLER_WIRELESS_ID -> deviceId=GIMBAL_WIRELESS_ID, name=Wireless Radio - Gimbal")));
    EXPECT_TRUE(lines.contains(QStringLiteral("WARNING No match for firmwareId=COPROC_ID. This means we put a firmware in "
                                              "this package that is not needed by any device in this product.")));
}

// Reads the same simulated port twice, first only for the report and then through connect, to
// check both the decoding of ids and that the port is free again after each.
TEST(ProductUpdatorSimulated, RefreshReadsTheReportOverThePortAndClosesIt)
{
    // The last argument tells modules with the same id apart. Id 29 with 107 is reported as sled B
    // at 2.0.1, with 0 as the shared sled id at 2.0.0, and id 5 with 101 as wheel B at 1.0.4. Id
    // 200 gets no entry in the report.
    UpdatorRig rig({sapiPort(25, {module(25, 1, 0, 0), module(4, 1, 2, 3), module(29, 2, 0, 1, 107),
                                  module(29, 2, 0, 0, 0), module(5, 1, 0, 4, 101), module(200, 1, 0, 0)})});
    auto updator = rig.makeUpdator(HalvorineProduct::voranLtGimbal);
    QList<DeviceRows> sent;
    QObject::connect(updator.get(), &ProductUpdator::devicesChanged, [&sent](const DeviceRows &rows) { sent << rows; });
    const VersionReport report = runAsync(updator->fetchVersions());
    const VersionReport expected{{P::VLT_GCU_ID, "1.0.0"},
                                 {P::GPM_ID, "1.2.3"},
                                 {P::TB50_BATTERY_SLED_B_ID, "2.0.1"},
                                 {P::TB50_BATTERY_SLED_ID, "2.0.0"},
                                 {P::WHEELS_B_ID, "1.0.4"}};
    EXPECT_EQ(report, expected);
    // The connect below opens this port again, so the query must have released it.
    EXPECT_TRUE(rig.portClosed(0));

    runAsync(updator->connectToProduct());
    // The listener was in place before fetchVersions, so a single signal proves two things:
    // fetching alone leaves the rows untouched, and connect sends them once.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(rowOf(*updator, P::TB50_BATTERY_SLED_B_ID).currentVersion, QStringLiteral("2.0.1"));
    // Unlike the shared wheel id, the shared sled id is not spread over the numbered rows, so sled
    // A stays empty although 2.0.0 was reported.
    EXPECT_FALSE(rowOf(*updator, P::TB50_BATTERY_SLED_A_ID).currentVersion);
    EXPECT_TRUE(rig.lines(0, QStringLiteral("sysaction")).isEmpty()) << "the gimbals have no onConnect action";
    EXPECT_TRUE(rig.portClosed(0));
}

// A port that never answers must make refresh throw, without clearing what an earlier report had
// filled in and without leaving the port open.
TEST(ProductUpdatorSimulated, FailedQueryKeepsTheRowsAndClosesThePort)
{
    devsim::PortFaults silent;
    silent.silent = true;
    UpdatorRig rig({sapiPort(25, {module(25, 1, 0, 0)}, silent)});
    auto updator = rig.makeUpdator(HalvorineProduct::voranLtGimbal);
    // Fills the row without using the port, so there is an earlier version that the failed query
    // could have wiped out.
    updator->applyReport({{P::VLT_GCU_ID, "1.0.0"}});
    EXPECT_THROW(runAsync(updator->refresh()), std::exception);
    EXPECT_EQ(rowOf(*updator, P::VLT_GCU_ID).currentVersion, QStringLiteral("1.0.0"));
    EXPECT_TRUE(rig.portClosed(0));
}

// Two products, two ways to get fresh versions: the controller clears its cache on connect, the
// gimbal is power cycled on a hard refresh. The simulator's record gives the order of the
// requests, and each block has its own rig, so the records do not mix.
TEST(ProductUpdatorSimulated, ControllerConnectClearsTheCacheFirstAndHardRefreshPowerCyclesGimbals)
{
    {
        UpdatorRig rig({sapiPort(6, {module(6, 2, 0, 0)})});
        auto updator = rig.makeUpdator(HalvorineProduct::voranController);
        LogCapture logs;
        runAsync(updator->connectToProduct());
        EXPECT_TRUE(logs.lines(kLogger).contains(
            QStringLiteral("INFO Running onConnect for voranController on %1").arg(updator->primaryPort())));
        const QString record = rig.log(0);
        // These find the first place of each request in the record. A missing one gives -1, so the
        // two checks below prove both that each was sent and that the clearing came first; a query
        // sent ahead of the clearing would answer from the old cache.
        const auto clear = record.indexOf(QStringLiteral("versionRequest clearCache=1"));
        const auto query = record.indexOf(QStringLiteral("versionRequest clearCache=0"));
        EXPECT_GE(clear, 0) << record.toStdString();
        EXPECT_GT(query, clear) << record.toStdString();
        EXPECT_EQ(rowOf(*updator, P::COPROC_ID).currentVersion, QStringLiteral("2.0.0"));
    }
    {
        UpdatorRig rig({sapiPort(25, {module(25, 1, 0, 0)})});
        auto updator = rig.makeUpdator(HalvorineProduct::voranLtGimbal);
        // Called on an updator that has read nothing yet, so the version checked at the end can
        // only come from the query that hardRefresh makes itself.
        runAsync(updator->hardRefresh());
        const QString record = rig.log(0);
        const auto off = record.indexOf(QStringLiteral("powerOff"));
        const auto on = record.indexOf(QStringLiteral("powerOn"));
        EXPECT_GE(off, 0) << record.toStdString();
        // Being greater than the position of the power-off, which is at least 0, also proves that
        // the power-on was found at all.
        EXPECT_GT(on, off) << record.toStdString();
        EXPECT_EQ(rowOf(*updator, P::VLT_GCU_ID).currentVersion, QStringLiteral("1.0.0"));
        EXPECT_TRUE(rig.portClosed(0));
    }
}

} // namespace
} // namespace hv::updator
