// The pure rules of the updator: status, version order, burst reduction, run planning, the rows an
// update takes and the check of the versions read back after it.
#include "registry/target_registration.h"
#include "updator/device_status.h"
#include "updator/update_planning.h"
#include "updator/update_selection.h"
#include "updator/version_compare.h"

#include <gtest/gtest.h>

#include <optional>

namespace hv::updator {
namespace {

using registry::HalvorineProjectIds;
using P = registry::HalvorineProjectIds;

TEST(DeviceStatusRule, FollowsTheReportedAndOfferedVersionTexts)
{
    struct Case {
        std::optional<QString> current;
        std::optional<QString> available;
        DeviceStatus expected;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("1.0.0"), DeviceStatus::disconnected},
        {QStringLiteral("0.0.0"), QStringLiteral("1.0.0"), DeviceStatus::disconnected},  // answered, but empty
        {QStringLiteral("0.0.0.0"), std::nullopt, DeviceStatus::disconnected},
        {QStringLiteral("1.2.3"), std::nullopt, DeviceStatus::pending},
        {QStringLiteral("1.2.3"), QStringLiteral("1.2.3"), DeviceStatus::upToDate},
        {QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.4"), DeviceStatus::upToDate},
        {QStringLiteral("1.2.3"), QStringLiteral("1.2.4"), DeviceStatus::readyForUpdate},
        {QStringLiteral("2.0.0"), QStringLiteral("1.9.0"), DeviceStatus::readyForUpdate}, // a downgrade is an update
        {QStringLiteral("1.2"), QStringLiteral("1.2.0"), DeviceStatus::readyForUpdate},   // text, not number
        {QStringLiteral("1.2.3"), QStringLiteral("1.2.3.1"), DeviceStatus::readyForUpdate},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deviceStatusFor(c.current, c.available), c.expected)
            << c.current.value_or("none").toStdString() << " vs " << c.available.value_or("none").toStdString();
}

// Parts compare as numbers: 1.10.0 is above 1.9.9 because 10 > 9, though as text it would sort
// below, and 007 equals 7. A bare "2" counts as 2.0.0. This differs from the status rule, where
// "1.2" and "1.2.0" are not the same version.
TEST(CompareVersions, OrdersPartByPartWithMissingPartsAsZero)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    };
    const Case cases[] = {
        {"1.1", "1.1.0", 0},      {"1.0.9", "1.1.1", -1},  {"1.1.1", "1.1.1", 0},    {"1.1.2", "1.1.1", 1},
        {"1.10.0", "1.9.9", 1},   {"1.1.1.1", "1.1.1", 1}, {"0.9", "1.0.0", -1},     {"2", "1.99.99", 1},
        {"007.1", "7.1", 0},
    };
    for (const Case &c : cases) {
        const int result = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign of the result is relied on, so it is reduced to -1, 0 or 1: a result of 5
        // gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// Empty parts are refused wherever they stand: in the middle ("1..1"), at the end ("1.1.") or as
// the whole text. "1.+1" and "1. 1" are listed because common number parsers take a leading sign
// or blank, so the parser's own verdict is not enough.
TEST(CompareVersions, RefusesPartsThatAreNotDecimalNumbers)
{
    const char *bad[] = {"1.x.1", "1..1", "1.1.", "v1.1", "1.-1", "1.+1", "1. 1", ""};
    for (const char *text : bad) {
        try {
            compareVersions(QString::fromLatin1(text), QStringLiteral("1.1.1"));
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining texts are still tried.
            ADD_FAILURE() << "accepted " << text;
        } catch (const FirmwareVersionFormatError &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
                QStringLiteral("FirmwareVersionFormatError: Invalid firmware version segment: \"")))
                << e.what();
            // The message is checked from both ends, leaving the quoted segment between them open.
            // For "1.x.1" it has to end with the full version text in quotes.
            EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QStringLiteral("in \"%1\"").arg(text))) << e.what();
        }
    }
}

TEST(BurstSizeRule, HalvesOnEachRetryAndSendsSingleSegmentsLast)
{
    struct Case {
        int defaultBurst;
        // One column per attempt. The loop below runs up to kFlashAttemptLimit, so raising that
        // limit above four needs more columns here.
        int bursts[4];
    };
    // Halving rounds down and never goes below 1: 15 gives 7, then 3, while 3 gives 1 and then
    // stays at 1 instead of reaching 0. The last attempt does not halve: 20 goes 10, 5 and then
    // straight to 1, not 2.
    const Case cases[] = {
        {20, {20, 10, 5, 1}}, {15, {15, 7, 3, 1}}, {10, {10, 5, 2, 1}},
        {3, {3, 1, 1, 1}},    {2, {2, 1, 1, 1}},   {1, {1, 1, 1, 1}},
    };
    for (const Case &c : cases)
        for (int attempt = 1; attempt <= kFlashAttemptLimit; ++attempt)
            EXPECT_EQ(burstSizeForAttempt(c.defaultBurst, attempt), c.bursts[attempt - 1])
                << "default " << c.defaultBurst << " attempt " << attempt;
}

// The id must be one the registry knows, because the lookup is dereferenced directly. Versions
// stay unset; tests that need them use versioned().
DeviceRow row(P id, DeviceStatus status)
{
    DeviceRow r;
    r.deviceId = id;
    r.target = *registry::targetRegistrationFor(id);
    r.status = status;
    return r;
}

// The file name carries the firmware's number, so the entries of two firmwares can be told apart
// even at the same version.
releases::ManifestEntry entry(P firmware, const char *version)
{
    return releases::ManifestEntry{firmware, QString::fromLatin1(version), QStringLiteral("fw%1.bin").arg(int(firmware)),
                                   QStringLiteral("00")};
}

TEST(UpdatePlanning, SkipsWhatCannotOrNeedNotBeFlashedWithTheReason)
{
    // Keyed by firmware, not by device. There is no key for GIMBAL_WIRELESS_ID, yet that row is
    // planned, because its entry is looked up under its target's projectId.
    const releases::PackageManifest manifest{{P::VLT_GCU_ID, entry(P::VLT_GCU_ID, "1.2.0")},
                                             {P::GPM_ID, entry(P::GPM_ID, "1.1.0")},
                                             {P::CONTROLLER_WIRELESS_ID, entry(P::CONTROLLER_WIRELESS_ID, "1.1.1")},
                                             {P::WHEELS_ID, entry(P::WHEELS_ID, "2.0.0")}};
    // The first terminal in the list suits none of the planned rows, so a plan that simply took
    // the first port would give /dev/ttyA and fail below.
    const QList<sapi::ScanResult> terminals{{QStringLiteral("/dev/ttyA"), P::BC_MCU_ID},
                                            {QStringLiteral("/dev/ttyB"), P::VLT_GCU_ID}};
    const DeviceRows rows{row(P::VLT_GCU_ID, DeviceStatus::readyForUpdate), row(P::GPM_ID, DeviceStatus::upToDate),
                          row(P::SPINE_ID, DeviceStatus::readyForUpdate),
                          row(P::GIMBAL_WIRELESS_ID, DeviceStatus::readyForUpdate),
                          row(P::WHEELS_A_ID, DeviceStatus::readyForUpdate)};

    struct Case {
        bool advanced;
        QList<P> planned;
        QStringList skipped;
    };
    // Advanced mode lifts only the status check. A row without a manifest entry or without a
    // fitting port is skipped in both modes.
    const QStringList always{
        QStringLiteral("No manifest entry found for device SPINE_ID with firmwareId SPINE_ID. Skipping."),
        QStringLiteral("No suitable comport found for device WHEELS_A_ID. Supported terminals: [COPROC_ID, DISPLAY_ID]. "
                       "Skipping.")};
    // GPM_ID is the row that changes sides: up to date, it is skipped normally and planned in
    // advanced mode. Both lists keep the order of the rows, so its message comes before the two in
    // always.
    const Case cases[] = {
        {false, {P::VLT_GCU_ID, P::GIMBAL_WIRELESS_ID},
         QStringList{QStringLiteral("Device GPM_ID status is upToDate, not ready for update. Skipping.")} + always},
        {true, {P::VLT_GCU_ID, P::GPM_ID, P::GIMBAL_WIRELESS_ID}, always},
    };
    for (const Case &c : cases) {
        const UpdatePlan plan = planUpdates(rows, c.advanced, manifest, terminals);
        QList<P> planned;
        for (const PlannedUpdate &p : plan.planned) {
            planned.append(p.deviceId);
            EXPECT_EQ(p.portName, QStringLiteral("/dev/ttyB")) << registry::projectIdName(p.deviceId).toStdString();
            EXPECT_EQ(p.entry, manifest.at(p.target.projectId));
            EXPECT_EQ(p.name, p.target.name);
        }
        QStringList skipped;
        for (const SkippedUpdate &s : plan.skipped)
            skipped.append(s.message);
        EXPECT_EQ(planned, c.planned) << "advanced " << c.advanced;
        EXPECT_EQ(skipped, c.skipped) << "advanced " << c.advanced;
    }
}

TEST(UpdatePlanning, TakesTheFirstTerminalInTheTargetsOrderThatIsConnected)
{
    // The GCU accepts its own port first and the co-processor second.
    const releases::PackageManifest manifest{{P::GCU_ID, entry(P::GCU_ID, "1.2.0")}};
    const DeviceRows rows{row(P::GCU_ID, DeviceStatus::readyForUpdate)};
    struct Case {
        QList<sapi::ScanResult> terminals;
        QString port;
    };
    // The target's preference outranks the scan order: in the second case p2 wins although the
    // co-processor on p1 was found first. In the third, p1 has no known id and is passed over, and
    // of two equal ports the earlier one is taken.
    const Case cases[] = {
        {{{QStringLiteral("p1"), P::COPROC_ID}}, QStringLiteral("p1")},
        {{{QStringLiteral("p1"), P::COPROC_ID}, {QStringLiteral("p2"), P::GCU_ID}}, QStringLiteral("p2")},
        {{{QStringLiteral("p1"), std::nullopt}, {QStringLiteral("p2"), P::GCU_ID}, {QStringLiteral("p3"), P::GCU_ID}},
         QStringLiteral("p2")},
    };
    for (const Case &c : cases) {
        const UpdatePlan plan = planUpdates(rows, false, manifest, c.terminals);
        // An assertion rather than an expectation, because the next line indexes the first planned
        // update.
        ASSERT_EQ(plan.planned.size(), 1);
        EXPECT_EQ(plan.planned[0].portName, c.port);
    }
}

DeviceRow versioned(P id, bool required, std::optional<QString> current, std::optional<QString> available)
{
    // The status is worked out before the two versions are moved into the row; after the moves the
    // parameters no longer hold dependable texts.
    DeviceRow r = row(id, deviceStatusFor(current, available));
    r.required = required;
    r.currentVersion = std::move(current);
    r.availableVersion = std::move(available);
    return r;
}

QList<P> ids(const DeviceRows &rows)
{
    QList<P> out;
    for (const DeviceRow &r : rows)
        out << r.deviceId;
    return out;
}

// A product with two outdated modules, a pending one, a current one and an optional one gone
// (made when a test runs: the registry's tables are not there yet while statics are made).
DeviceRows mixedRows()
{
    // Tests pick rows by position: 1 and 2 as the pair that is not ready, 3 as the disconnected
    // display. A row inserted before them shifts those picks.
    return {
        versioned(P::VLT_GCU_ID, true, QStringLiteral("1.0.0"), QStringLiteral("1.2.0")),
        versioned(P::GIMBAL_WIRELESS_ID, false, QStringLiteral("1.0.0"), std::nullopt),
        versioned(P::GPM_ID, true, QStringLiteral("1.1.0"), QStringLiteral("1.1.0")),
        versioned(P::DISPLAY_ID, false, std::nullopt, QStringLiteral("2.0.0")),
        versioned(P::SPINE_ASSETS_ID, true, QStringLiteral("0.9.0"), QStringLiteral("2.0.0")),
    };
}

TEST(UpdateSelection, TakesReadyRowsOrTheSelectedOnesInTheProductsOrder)
{
    const DeviceRows kMixed = mixedRows();
    // With the flag false the selection is ignored: GPM_ID is ticked but up to date, and the two
    // ready rows come back instead.
    EXPECT_EQ(ids(rowsToUpdate(kMixed, false, {P::GPM_ID})), (QList<P>{P::VLT_GCU_ID, P::SPINE_ASSETS_ID}));
    EXPECT_EQ(ids(rowsToUpdate(kMixed, true, {P::DISPLAY_ID, P::GPM_ID})), (QList<P>{P::GPM_ID, P::DISPLAY_ID}))
        << "ticked rows whatever their status, in the page's order";
    EXPECT_TRUE(anyReady(kMixed));
    EXPECT_FALSE(anyReady({kMixed[1], kMixed[2]}));

    // Named on the command line: in the order named; an id of no module is given back.
    const NamedRows named = rowsNamed(kMixed, {P::SPINE_ASSETS_ID, P::GPM_ID});
    EXPECT_EQ(ids(named.rows), (QList<P>{P::SPINE_ASSETS_ID, P::GPM_ID}));
    EXPECT_FALSE(named.unknown);
    // GPM_ID has a row and GCU_ID has none, so the second is the one reported. When each name is
    // found, as above, unknown stays unset.
    EXPECT_EQ(rowsNamed(kMixed, {P::GPM_ID, P::GCU_ID}).unknown, P::GCU_ID);
}

TEST(UpdateSelection, ARequiredModuleThatIsDisconnectedRefusesTheUpdateAndIsNamed)
{
    const DeviceRows kMixed = mixedRows();
    EXPECT_FALSE(requiredDisconnected(kMixed)) << "the disconnected display is optional";
    DeviceRows missing = kMixed;
    // Position 3 is the display, which has no current version. Being required is the only thing
    // changed, so it alone turns the answer from no refusal into one.
    missing[3].required = true;
    const auto refused = requiredDisconnected(missing);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->deviceId, P::DISPLAY_ID);
    EXPECT_EQ(requiredDisconnectedRefusal(*refused),
              QStringLiteral("Cannot update \u2014 a required device is disconnected (%1).").arg(refused->target.name));
    EXPECT_EQ(requiredDisconnectedText(), QStringLiteral("Cannot update \u2014 a required device is disconnected"));
}

// Finishing the flash is not enough: a module stage of done becomes updated only if its row in the
// fresh scan shows the offered version.
TEST(ReadBackCheck, CountsOnlyModulesThatReportTheReleasesVersionAsUpdated)
{
    // The names are made up from the number, so the expected messages show that the text uses the
    // name from the run and not the registry's.
    const auto progress = [](P id, UpdatorDeviceStage stage) {
        DeviceUpdateProgress d;
        d.deviceId = id;
        d.name = QStringLiteral("M%1").arg(int(id));
        d.stage = stage;
        return d;
    };
    // Three ways to miss the version: GPM_ID still reports the old one, DISPLAY_ID reports none,
    // and SPINE_ASSETS_ID has no row at all. With no row the expected version is unknown too,
    // hence the "-" in its message.
    const DeviceRows after{
        versioned(P::VLT_GCU_ID, true, QStringLiteral("1.2.0"), QStringLiteral("1.2.0")),
        versioned(P::GPM_ID, true, QStringLiteral("1.0.0"), QStringLiteral("1.1.0")),
        versioned(P::DISPLAY_ID, false, std::nullopt, QStringLiteral("2.0.0")),
    };
    const QList<DeviceUpdateProgress> run{
        progress(P::VLT_GCU_ID, UpdatorDeviceStage::done),    progress(P::GPM_ID, UpdatorDeviceStage::done),
        progress(P::DISPLAY_ID, UpdatorDeviceStage::done),    progress(P::SPINE_ASSETS_ID, UpdatorDeviceStage::done),
        progress(P::GIMBAL_WIRELESS_ID, UpdatorDeviceStage::error), progress(P::BC_MCU_ID, UpdatorDeviceStage::aborted),
    };
    struct Case {
        bool readBack;
        QList<ModuleVerdict> verdicts;
        QStringList messages;
        // Wrong versions count as failed along with flash errors: 3 + 1 = 4 in the first case. In
        // both cases the four counts add up to the six modules of the run.
        int done, failed, aborted, notReadBack;
    };
    const QString gcu = run[0].name, gpm = run[1].name, display = run[2].name, assets = run[3].name;
    const Case cases[] = {
        {true,
         {ModuleVerdict::updated, ModuleVerdict::wrongVersion, ModuleVerdict::wrongVersion, ModuleVerdict::wrongVersion,
          ModuleVerdict::failed, ModuleVerdict::aborted},
         {QString(), gpm + ": reports 1.0.0 after the update, expected 1.1.0",
          display + ": reports nothing after the update, expected 2.0.0", assets + ": reports nothing after the update, expected -",
          QString(), QString()},
         1, 4, 1, 0},
        {false,
         {ModuleVerdict::notReadBack, ModuleVerdict::notReadBack, ModuleVerdict::notReadBack, ModuleVerdict::notReadBack,
          ModuleVerdict::failed, ModuleVerdict::aborted},
         {gcu + ": flashed, not read back", gpm + ": flashed, not read back", display + ": flashed, not read back",
          assets + ": flashed, not read back", QString(), QString()},
         0, 1, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.readBack ? "read back" : "not read back");
        const ReadBackCheck check = checkReadBack(run, after, c.readBack);
        QList<ModuleVerdict> verdicts;
        QStringList messages;
        // The result holds one entry per module of the run, in the run's order, which is why plain
        // lists can be compared. Modules that failed or were aborted keep that verdict with an
        // empty message, whether or not a read back took place.
        for (const ModuleReadBack &m : check.modules) {
            verdicts << m.verdict;
            messages << m.message;
        }
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(check.done, c.done);
        EXPECT_EQ(check.failed, c.failed);
        EXPECT_EQ(check.aborted, c.aborted);
        EXPECT_EQ(check.notReadBack, c.notReadBack);
        // Neither case is a success; in the second, modules that were flashed but not read back
        // are enough to rule it out.
        EXPECT_FALSE(check.allGood(run.size()));
    }
    // Only modules of the run are judged: the scan still holds GPM_ID at the wrong version, yet a
    // run of the first module alone is good.
    const ReadBackCheck good = checkReadBack({run[0]}, after, true);
    EXPECT_TRUE(good.allGood(1));
    EXPECT_FALSE(good.allGood(2)) << "a planned module the run never reported is not a success";
}

} // namespace
} // namespace hv::updator
