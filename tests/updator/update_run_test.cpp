// The update run against the simulator's modules: downloads through a file:// mirror, the real
// flashers on pseudo-terminals, retries with smaller bursts, the wireless and wheel workarounds,
// abort, and the events a progress display sees.
#include "updator_rig.h"

#include "flashing/stm32_loader_error.h"
#include "mkfw/firmware_image_builder.h"
#include "sapi/sapi_errors.h"
#include "services/logger_names.h"

#include <QCoroTimer>

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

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

// Runs whole updates through ProductUpdator against simulated modules and checks them from three
// sides: the events sent, the lines logged, and what the simulator says it received. A test
// publishes firmware on the rig's mirror, connects the updator, hydrates it with the manifest, and
// then starts the run with rows taken from the updator. RunRecord listens during the run and
// answers questions about the event sequence afterwards. OutdatedVlt prepares the gimbal that
// several tests share. Pauses are cut to 10 ms where their length is not what the test measures.
const QLatin1StringView kLogger = services::LoggerName::productUpdator;

// Everything a run sent, with the time each event arrived.
struct RunRecord {
    // The clock starts before the connection is made, so an event cannot arrive while it is not
    // running. Times are therefore relative to the record, not to the start of the run.
    explicit RunRecord(ProductUpdator *updator)
    {
        clock.start();
        // The slot holds a bare pointer to this record. That is why the connection is kept for the
        // destructor to cut, and why the record cannot be copied: a copy would not be the one
        // receiving events.
        connection = QObject::connect(updator, &ProductUpdator::runEvent, [this](const UpdateRunEvent &event) {
            events.append(event);
            times.append(clock.elapsed());
            if (const auto *prompt = std::get_if<UserPromptEvent>(&event)) {
                // The event and the prompt are stored before the callback runs, because the
                // callback may answer at once, from inside this signal.
                prompts << prompt->message;
                if (onPrompt)
                    onPrompt(*prompt);
            }
        });
    }
    // A record may end before the updator does (a second run gets a record of its own).
    ~RunRecord() { QObject::disconnect(connection); }
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;
    // Stages in order of arrival, repeats included, so a test can check how many times a stage was
    // reported as well as the sequence.
    QList<UpdatorDownloadStage> downloadStages() const
    {
        QList<UpdatorDownloadStage> stages;
        for (const UpdateRunEvent &e : events)
            if (const auto *d = std::get_if<DownloadStageEvent>(&e))
                stages << d->stage;
        return stages;
    }
    // Searches from the back, as each progress event carries the whole list of modules and the
    // newest one holds the outcome. The list is empty if the run sent no progress event, so check
    // its size before indexing.
    QList<DeviceUpdateProgress> lastProgress() const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (const auto *p = std::get_if<DeviceProgressEvent>(&*it))
                return p->devices;
        return {};
    }
    // The order is that of the modules in the last progress event, which the tests compare with
    // the order of the rows they passed in.
    QList<UpdatorDeviceStage> finalStages() const
    {
        QList<UpdatorDeviceStage> stages;
        for (const DeviceUpdateProgress &p : lastProgress())
            stages << p.stage;
        return stages;
    }
    // When a module first entered `stage`, in ms since the record began (-1: never).
    qint64 firstTime(P device, UpdatorDeviceStage stage, int attempt = 0) const
    {
        // An event's index is also the index of its time, so the two lists must grow together.
        // Attempt 0 matches any attempt; another number finds the start of that particular retry.
        for (qsizetype i = 0; i < events.size(); ++i)
            if (const auto *p = std::get_if<DeviceProgressEvent>(&events[i]))
                for (const DeviceUpdateProgress &d : p->devices)
                    if (d.deviceId == device && d.stage == stage && (attempt == 0 || d.attempt == attempt))
                        return times[i];
        return -1;
    }
    // Zero here means that the run ended before it reported on any module.
    int progressEventCount() const
    {
        return int(std::count_if(events.begin(), events.end(),
                                 [](const UpdateRunEvent &e) { return std::holds_alternative<DeviceProgressEvent>(e); }));
    }

    QMetaObject::Connection connection;
    QElapsedTimer clock;
    QList<UpdateRunEvent> events;
    QList<qint64> times;
    QStringList prompts;
    // Left empty, prompts are recorded but nobody answers them, so a test whose run may prompt has
    // to set this before it starts the run.
    std::function<void(const UserPromptEvent &)> onPrompt;
};

// Returns copies in the updator's own row order. The run gets these copies, and tests rely on
// their order when they index the final stages.
DeviceRows readyRows(const ProductUpdator &updator)
{
    DeviceRows rows;
    for (const DeviceRow &row : updator.rows())
        if (row.status == DeviceStatus::readyForUpdate)
            rows << row;
    return rows;
}

const DeviceRow &rowOf(const ProductUpdator &updator, P id)
{
    for (const DeviceRow &row : updator.rows())
        if (row.deviceId == id)
            return row;
    // A missing module ends the test here with a clear reason instead of letting it go on with
    // some other row.
    throw std::logic_error("no such row");
}

// A VORAN LT whose control unit and power module are outdated and whose radio is current.
struct OutdatedVlt {
    explicit OutdatedVlt(devsim::PortFaults faults = {})
        : rig({sapiPort(25, {module(25, 1, 0, 0), module(4, 1, 0, 0), module(8, 1, 1, 1)}, faults)})
    {
        // The control unit goes from 1.0.0 to 1.2.0 and the power module from 1.0.0 to 1.1.0. The
        // radio already has 1.1.1, and its firmware is published under the controller radio's id,
        // which the gimbal's radio row is compared with as well.
        rig.publish(HalvorineProduct::voranLtGimbal, P::VLT_GCU_ID, 1, 2, 0);
        rig.publish(HalvorineProduct::voranLtGimbal, P::GPM_ID, 1, 1, 0, registry::ImageLayout::main, 96 * 1024);
        rig.publish(HalvorineProduct::voranLtGimbal, P::CONTROLLER_WIRELESS_ID, 1, 1, 1);
        // Taken after the three files are published, so that it describes them.
        manifest = rig.manifest(HalvorineProduct::voranLtGimbal);
    }
    std::unique_ptr<ProductUpdator> connected(std::chrono::milliseconds attemptPause = 1s,
                                              std::chrono::milliseconds modulePause = 3s)
    {
        // The pauses are set before the updator is made from this environment. The defaults, 1 s
        // between attempts and 3 s between modules, are the ones the timing tests measure.
        rig.environment.attemptPause = attemptPause;
        rig.environment.modulePause = modulePause;
        auto updator = rig.makeUpdator(HalvorineProduct::voranLtGimbal);
        runAsync(updator->connectToProduct());
        // Hydrating comes after connecting: the versions read from the modules are then set
        // against the manifest, which gives the rows their status.
        updator->hydrate(manifest);
        return updator;
    }
    UpdatorRig rig;
    releases::PackageManifest manifest;
};

TEST(UpdateRun, FlashesOutdatedModulesOneByOneAndTheHardRefreshShowsThemCurrent)
{
    OutdatedVlt vlt;
    auto updator = vlt.connected();
    // Two of the three modules are outdated. If the radio counted as ready too, the stage lists
    // below would have a third entry.
    ASSERT_EQ(readyRows(*updator).size(), 2);
    RunRecord record(updator.get());
    LogCapture logs;
    runAsync(updator->run(readyRows(*updator), false, vlt.manifest, QStringLiteral("pkg")), 60s);

    using S = UpdatorDownloadStage;
    // Two files give three downloading events between the starting and the complete one.
    EXPECT_EQ(record.downloadStages(), (QList<S>{S::starting, S::downloading, S::downloading, S::downloading, S::complete}));
    EXPECT_EQ(record.finalStages(), (QList<UpdatorDeviceStage>{UpdatorDeviceStage::done, UpdatorDeviceStage::done}));
    EXPECT_EQ(record.lastProgress()[0].attempt, 1);
    // Three seconds between the end of one module and the start of the next (Qt's coarse timers
    // may end a wait up to 5 % early).
    const qint64 firstDone = record.firstTime(P::VLT_GCU_ID, UpdatorDeviceStage::done);
    const qint64 secondStart = record.firstTime(P::GPM_ID, UpdatorDeviceStage::inProgress);
    // A 3 s wait that ends 5 % early lasts 2850 ms, so 2800 leaves a little room. The upper bound
    // catches a pause that is taken twice.
    EXPECT_GE(secondStart - firstDone, 2800);
    EXPECT_LE(secondStart - firstDone, 4500);
    EXPECT_EQ(vlt.rig.lines(0, QStringLiteral("activated target=")).size(), 2);
    EXPECT_TRUE(logs.lines(kLogger).contains(QStringLiteral("INFO Starting update for device VLT_GCU_ID on port %1 with firmware 1.2.0")
                                                 .arg(updator->primaryPort())));
    // The run must let go of the port when it ends, or the refresh that follows could not rely on
    // opening it again.
    EXPECT_TRUE(vlt.rig.portClosed(0));

    runAsync(updator->hardRefresh());
    // The radio is checked along with the two flashed modules: it was current before the run and
    // has to stay so.
    for (P id : {P::VLT_GCU_ID, P::GPM_ID, P::GIMBAL_WIRELESS_ID})
        EXPECT_EQ(rowOf(*updator, id).status, DeviceStatus::upToDate) << registry::projectIdName(id).toStdString();
}

TEST(UpdateRun, NormalModeSkipsCurrentModulesAndAdvancedModeFlashesThem)
{
    OutdatedVlt vlt;
    auto updator = vlt.connected(1s, 10ms);
    const DeviceRows radio{rowOf(*updator, P::GIMBAL_WIRELESS_ID)};
    {
        // The inner scope ends this record before the second run, so the two runs' events do not
        // mix.
        RunRecord record(updator.get());
        LogCapture logs;
        runAsync(updator->run(radio, false, vlt.manifest, QStringLiteral("pkg")));
        // With the one row skipped there is nothing to fetch: the download goes straight to
        // complete, and no progress event follows.
        EXPECT_EQ(record.downloadStages(), QList<UpdatorDownloadStage>{UpdatorDownloadStage::complete});
        EXPECT_TRUE(record.finalStages().isEmpty());
        EXPECT_TRUE(logs.lines(kLogger).contains(
            QStringLiteral("INFO Device GIMBAL_WIRELESS_ID status is upToDate, not ready for update. Skipping.")));
        EXPECT_TRUE(vlt.rig.lines(0, QStringLiteral("segment")).isEmpty());
    }
    RunRecord record(updator.get());
    runAsync(updator->run(radio, true, vlt.manifest, QStringLiteral("pkg")), 60s);
    EXPECT_EQ(record.finalStages(), QList<UpdatorDeviceStage>{UpdatorDeviceStage::done});
    // The radio is activated under its own id, 8, even though the file was published for the
    // controller radio. Version 1.1.1 is not old enough for the remapping tested further down.
    EXPECT_EQ(vlt.rig.lines(0, QStringLiteral("activated target=8")).size(), 1);
}

TEST(UpdateRun, RetriesWithSmallerBurstsOneSecondApartAndSucceedsOnTheFourthAttempt)
{
    devsim::PortFaults faults;
    // The simulator fails three flashes and lets the fourth through, which is the last attempt a
    // module gets.
    faults.flash.failFlashes = 3;
    OutdatedVlt vlt(faults);
    auto updator = vlt.connected();
    RunRecord record(updator.get());
    LogCapture logs;
    runAsync(updator->run({rowOf(*updator, P::VLT_GCU_ID)}, false, vlt.manifest, QStringLiteral("pkg")), 60s);

    const QList<DeviceUpdateProgress> last = record.lastProgress();
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0].stage, UpdatorDeviceStage::done);
    EXPECT_EQ(last[0].attempt, 4);
    const QStringList lines = logs.lines(kLogger);
    // The first attempt uses the default burst of 20, so reduced sizes appear from attempt 2 on:
    // 10, 5 and then 1.
    for (const auto &[attempt, burst] : {std::pair{2, 10}, std::pair{3, 5}, std::pair{4, 1}})
        EXPECT_TRUE(lines.contains(QStringLiteral("INFO Reducing burst size for VLT_GCU_ID to %1 on attempt %2/4 (default 20)")
                                       .arg(burst)
                                       .arg(attempt)))
            << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Reducing burst size")).size(), 3);
    EXPECT_EQ(lines.filter(QStringLiteral("INFO Attempt ")).size(), 3);
    // A module that succeeds in the end must leave no severe line, however many attempts it took.
    EXPECT_TRUE(lines.filter(QStringLiteral("SEVERE")).isEmpty());
    for (int attempt = 2; attempt <= 4; ++attempt) {
        const qint64 gap = record.firstTime(P::VLT_GCU_ID, UpdatorDeviceStage::inProgress, attempt) -
                           record.firstTime(P::VLT_GCU_ID, UpdatorDeviceStage::inProgress, attempt - 1);
        // Measured from start to start, so the gap holds the failed attempt as well as the 1 s
        // pause. A pause that ends 5 % early is 950 ms, and 930 leaves some room below that.
        EXPECT_GE(gap, 930) << "attempt " << attempt;
    }
    EXPECT_EQ(vlt.rig.lines(0, QStringLiteral("made to fail")).size(), 3);
    EXPECT_EQ(vlt.rig.lines(0, QStringLiteral("activated target=25")).size(), 1);
}

TEST(UpdateRun, AModuleThatFailsEveryAttemptEndsFailedWithTheSevereLineAndTheRunGoesOn)
{
    devsim::PortFaults faults;
    // Four failures use up the first module's four attempts exactly, so the next module on the
    // same port meets no fault and can show that the run carries on.
    faults.flash.failFlashes = 4;
    OutdatedVlt vlt(faults);
    auto updator = vlt.connected(10ms, 10ms);
    RunRecord record(updator.get());
    LogCapture logs;
    runAsync(updator->run(readyRows(*updator), false, vlt.manifest, QStringLiteral("pkg")), 60s);
    EXPECT_EQ(record.finalStages(), (QList<UpdatorDeviceStage>{UpdatorDeviceStage::error, UpdatorDeviceStage::done}));
    EXPECT_EQ(record.lastProgress()[0].attempt, 4);
    const QStringList severe = logs.lines(kLogger).filter(QStringLiteral("SEVERE"));
    // Comparing the whole list also proves that the three earlier failures did not log a severe
    // line of their own.
    EXPECT_EQ(severe, QStringList{QStringLiteral("SEVERE Flash failed after 4 attempts for device VLT_GCU_ID on port %1")
                                      .arg(updator->primaryPort())});
}

// The stabilization controller's flash fails after its erase: its own firmware is gone, so the
// run makes no further attempt through the boot command (which would only time out on the board
// information) and tells how to recover it, through the gimbal control unit.
class ErasedThenFailingFlasher : public flashing::Flasher {
public:
    explicit ErasedThenFailingFlasher(flashing::FlashStage reached) : m_reached(reached) {}
    // Reports the starting stage, then the stage it was told to reach, and then fails. The run can
    // learn how far the flash got from these progress signals, and the exception alone does not
    // name the stage.
    QCoro::Task<> flash(firmware::FirmwareImage, registry::HalvorineProjectIds) override
    {
        emit progress(flashing::FlashProgress{flashing::FlashStage::starting, 0.0});
        if (m_reached != flashing::FlashStage::starting)
            emit progress(flashing::FlashProgress{m_reached, 0.1});
        // Suspends once, so the failure arrives from the event loop, after the caller has begun to
        // wait, as it would with a real device.
        co_await QCoro::sleepFor(1ms);
        // Before the erase the device simply does not answer; after it the bootloader is the one
        // talking, and it refuses. The 2000 ms given here reappears in the failure cause the test
        // expects.
        if (m_reached == flashing::FlashStage::starting)
            throw sapi::SapiTimeoutError(0x56, 0x56, 2000ms);
        throw flashing::Stm32LoaderError(QStringLiteral("Received NACK from bootloader"));
    }
    // The task ends by itself after a millisecond, so there is nothing to stop.
    void cancel() override {}

private:
    // The last stage reported before the failure; it also decides which of the two errors is
    // thrown.
    flashing::FlashStage m_reached;
};

TEST(UpdateRun, AControllerThatFailsAfterItsEraseIsNotRetriedAndNeedsRecovery)
{
    const struct {
        const char *name;
        flashing::FlashStage reached;
        int attempts;
        bool needsRecovery;
        QString cause;
    } cases[] = {
        {"fails before the erase: retried", flashing::FlashStage::starting, 4, false,
         "the device did not answer within 2000 ms (is it powered on, and is this its port?)"},
        {"fails after the erase", flashing::FlashStage::erasing, 1, true,
         "the controller's bootloader refused a command (NACK)"},
        {"fails while writing", flashing::FlashStage::writing, 1, true,
         "the controller's bootloader refused a command (NACK)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdatorRig rig({sapiPort(25, {module(25, 1, 0, 0), module(11, 2, 70, 0)})});
        // The controller has a port of its own, apart from the control unit's. The recovery
        // command has to name both.
        rig.terminals.append(sapi::ScanResult{QStringLiteral("/dev/hv-controller"), P::BC_MCU_ID});
        rig.mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 11, QStringLiteral("2.74.1"),
                               QStringLiteral("mcu.bin"), mkfw::buildBasecamMcuImage(2741, 12));
        const releases::PackageManifest manifest = rig.manifest(HalvorineProduct::voranLtGimbal);
        // One flasher is created per attempt, so this counts the attempts independently of the
        // number in the progress events.
        int created = 0;
        rig.environment.createFlasher = [&](const registry::TargetRegistration &, const QString &) {
            ++created;
            return std::make_unique<ErasedThenFailingFlasher>(c.reached);
        };
        rig.environment.attemptPause = 10ms;
        rig.environment.modulePause = 10ms;
        // No device sits behind the controller's port name: the same one answers before every attempt.
        rig.environment.portIdentity = [](const QString &port) { return std::optional(serial::PortIdentity{.node = port}); };
        // Stands in for asking the device on the port: the flag alone decides whether the
        // controller or the control unit answers.
        rig.environment.identify = [](QString, bool basecam) -> QCoro::Task<std::optional<P>> {
            co_return basecam ? P::BC_MCU_ID : P::VLT_GCU_ID;
        };
        auto updator = rig.makeUpdator(HalvorineProduct::voranLtGimbal);
        runAsync(updator->connectToProduct());
        updator->hydrate(manifest);
        RunRecord record(updator.get());
        LogCapture logs;
        runAsync(updator->run({rowOf(*updator, P::BC_MCU_ID)}, true, manifest, QStringLiteral("pkg")), 30s);
        EXPECT_EQ(created, c.attempts);
        ASSERT_EQ(record.lastProgress().size(), 1);
        const DeviceUpdateProgress device = record.lastProgress()[0];
        EXPECT_EQ(device.stage, UpdatorDeviceStage::error);
        EXPECT_EQ(device.attempt, c.attempts);
        EXPECT_EQ(device.failureCause, c.cause);
        if (!c.needsRecovery) {
            // A controller that failed before its erase still has its firmware, so offering a
            // recovery would be misleading.
            EXPECT_FALSE(device.recoveryCommand.has_value());
            continue;
        }
        // The target is made of the product, package and module id the firmware was published
        // under. The first port is the controller's, and the control unit's is the updator's
        // primary port.
        EXPECT_EQ(device.recoveryCommand.value_or(QString()),
                  "halvorine_update_tool flash vlt:pkg:11 -p /dev/hv-controller --recovery auto --gcu-port " +
                      updator->primaryPort());
        EXPECT_FALSE(logs.lines(kLogger).filter(QStringLiteral("left without working firmware")).isEmpty());
    }
}

TEST(UpdateRun, OlderGimbalRadiosAreFlashedAsTheControllerRadio)
{
    struct Case {
        int minor, patch;
        int flashedAs;
        bool remapLine;
    };
    // The limit is 1.1.1: the two versions below it are flashed as module 7, and 1.1.1 itself
    // keeps id 8. The case 1.0.9 shows that the minor number outweighs a higher patch number.
    const Case cases[] = {{0, 9, 7, true}, {1, 0, 7, true}, {1, 1, 8, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("radio 1.%1.%2").arg(c.minor).arg(c.patch).toStdString());
        UpdatorRig rig({sapiPort(25, {module(25, 1, 2, 0), module(8, 1, c.minor, c.patch)})});
        // Version 1.2.0 is newer than the radio in all three cases, so each is ready for update.
        // Nothing is published for the control unit, which leaves the radio as the one row to
        // flash.
        rig.publish(HalvorineProduct::voranLtGimbal, P::CONTROLLER_WIRELESS_ID, 1, 2, 0);
        rig.environment.modulePause = 10ms;
        auto updator = rig.makeUpdator(HalvorineProduct::voranLtGimbal);
        runAsync(updator->connectToProduct());
        const auto manifest = rig.manifest(HalvorineProduct::voranLtGimbal);
        updator->hydrate(manifest);
        LogCapture logs;
        RunRecord record(updator.get());
        runAsync(updator->run(readyRows(*updator), false, manifest, QStringLiteral("pkg")), 60s);
        EXPECT_EQ(record.finalStages(), QList<UpdatorDeviceStage>{UpdatorDeviceStage::done});
        EXPECT_EQ(rig.lines(0, QStringLiteral("activated target=%1").arg(c.flashedAs)).size(), 1) << rig.log(0).toStdString();
        // Compared with the flag rather than just expected, so the 1.1.1 case also proves that the
        // line is absent.
        EXPECT_EQ(logs.lines(kLogger).contains(QStringLiteral(
                      "INFO Legacy wireless firmware (1.%1.%2 < 1.1.1) \u2014 remapping to CONTROLLER_WIRELESS_ID")
                                                   .arg(c.minor)
                                                   .arg(c.patch)),
                  c.remapLine);
        runAsync(updator->refresh());
        // Although flashed under another id, the radio must still show up as the gimbal's own row,
        // now current.
        EXPECT_EQ(rowOf(*updator, P::GIMBAL_WIRELESS_ID).status, DeviceStatus::upToDate);
    }
}

TEST(UpdateRun, LegacyWheelsPromptOncePerWheelAndFlashAsTheSharedWheelId)
{
    UpdatorRig rig({sapiPort(6, {module(6, 2, 0, 0), module(5, 1, 0, 4)})});
    rig.publish(HalvorineProduct::voranController, P::WHEELS_ID, 1, 1, 0);
    rig.environment.modulePause = 10ms;
    auto updator = rig.makeUpdator(HalvorineProduct::voranController);
    runAsync(updator->connectToProduct());
    ASSERT_TRUE(updator->legacyWheels());
    const auto manifest = rig.manifest(HalvorineProduct::voranController);
    updator->hydrate(manifest);
    // The simulator has a single wheel module, yet there are three rows: legacy wheels share one
    // id, and the updator offers a row for each of the wheels A, B and C.
    ASSERT_EQ(readyRows(*updator).size(), 3);

    RunRecord record(updator.get());
    int answered = 0;
    record.onPrompt = [&](const UserPromptEvent &prompt) {
        // The first answer comes at once, the others from the event loop later, as a user would.
        if (answered++ == 0)
            prompt.proceed();
        else
            QTimer::singleShot(50ms, [proceed = prompt.proceed] { proceed(); });
    };
    runAsync(updator->run(readyRows(*updator), false, manifest, QStringLiteral("pkg")), 60s);
    QStringList expected;
    for (QChar wheel : {u'A', u'B', u'C'})
        expected << QStringLiteral("Ensure only the wheel you want to update as \"Wheels Module %1\" is connected to the "
                                   "controller, then press Continue.")
                        .arg(wheel);
    // The full list in order shows one prompt per wheel, with none repeated or left out.
    EXPECT_EQ(record.prompts, expected);
    EXPECT_GE(record.firstTime(P::WHEELS_B_ID, UpdatorDeviceStage::waitingForUser), 0);
    EXPECT_EQ(record.finalStages(), QList<UpdatorDeviceStage>(3, UpdatorDeviceStage::done));
    // The three wheel rows end up as three flashes of the shared id 5, not of ids of their own.
    EXPECT_EQ(rig.lines(0, QStringLiteral("activated target=5")).size(), 3) << rig.log(0).toStdString();
}

TEST(UpdateRun, AnAbortWhileAPromptWaitsEndsTheRunWithoutAnAnswer)
{
    UpdatorRig rig({sapiPort(6, {module(6, 2, 0, 0), module(5, 1, 0, 4)})});
    rig.publish(HalvorineProduct::voranController, P::WHEELS_ID, 1, 1, 0);
    rig.environment.modulePause = 10ms;
    auto updator = rig.makeUpdator(HalvorineProduct::voranController);
    runAsync(updator->connectToProduct());
    const auto manifest = rig.manifest(HalvorineProduct::voranController);
    updator->hydrate(manifest);

    RunRecord record(updator.get());
    // The user aborts instead of answering; nobody ever answers.
    record.onPrompt = [&](const UserPromptEvent &) {
        // The abort comes from the event loop, once the run is already waiting for the answer,
        // rather than from inside the prompt's signal. With the updator as context, the timer does
        // not fire after the updator is gone.
        QTimer::singleShot(20ms, updator.get(), [&] { updator->abort(); });
    };
    runAsync(updator->run(readyRows(*updator), false, manifest, QStringLiteral("pkg")), 20s);
    // One prompt means that the wheels still queued did not ask after the abort; they are marked
    // aborted together with the one that was waiting.
    EXPECT_EQ(record.prompts.size(), 1);
    EXPECT_EQ(record.finalStages(), QList<UpdatorDeviceStage>(3, UpdatorDeviceStage::aborted));
    EXPECT_TRUE(rig.lines(0, QStringLiteral("activated")).isEmpty()) << rig.log(0).toStdString();
}

TEST(UpdateRun, AbortDuringTheSecondModuleCancelsItAndTheQueuedOne)
{
    OutdatedVlt vlt;
    auto updator = vlt.connected(1s, 10ms);
    DeviceRows rows = readyRows(*updator);
    // The radio is current, so the run below uses advanced mode; in normal mode this row would be
    // skipped and could not show what happens to a queued module.
    rows << rowOf(*updator, P::GIMBAL_WIRELESS_ID);
    RunRecord record(updator.get());
    LogCapture logs;
    // Waits until the second module is more than a fifth written, so the abort hits a flash under
    // way and not the pause before it. Progress may go on arriving after that, and the check of
    // abortRequested keeps the abort to a single call.
    QObject::connect(updator.get(), &ProductUpdator::flashProgress,
                     [&](P device, flashing::FlashProgress progress) {
                         if (device == P::GPM_ID && progress.stage == flashing::FlashStage::writing &&
                             progress.fraction > 0.2 && !updator->abortRequested())
                             updator->abort();
                     });
    runAsync(updator->run(rows, true, vlt.manifest, QStringLiteral("pkg")), 60s);
    EXPECT_EQ(record.finalStages(), (QList<UpdatorDeviceStage>{UpdatorDeviceStage::done, UpdatorDeviceStage::aborted,
                                                               UpdatorDeviceStage::aborted}));
    const QStringList lines = logs.lines(kLogger);
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO Flash cancelled by user")));
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO Device GPM_ID aborted by user")));
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO Abort requested, skipping remaining devices")));
    // An abort is the user's choice and not a failure, so it must not be logged as severe.
    EXPECT_TRUE(lines.filter(QStringLiteral("SEVERE")).isEmpty());
    // The first module's activation stands; the half-written second one must not be activated.
    EXPECT_EQ(vlt.rig.lines(0, QStringLiteral("activated target=")).size(), 1);
    EXPECT_TRUE(vlt.rig.portClosed(0));
}

TEST(UpdateRun, ADownloadThatFailsItsDigestEndsTheRunBeforeAnythingIsFlashed)
{
    OutdatedVlt vlt;
    auto updator = vlt.connected(1s, 10ms);
    // The second file on the mirror is not what the manifest says.
    vlt.rig.mirror.write(QStringLiteral("firmware/vlt/pkg/%1").arg(vlt.manifest.at(P::GPM_ID).fileName), "tampered");
    RunRecord record(updator.get());
    // A bad download is thrown out of the run itself, unlike a failed flash, which ends as the
    // error stage of its module.
    EXPECT_THROW(runAsync(updator->run(readyRows(*updator), false, vlt.manifest, QStringLiteral("pkg")), 60s),
                 std::exception);
    // The first file is intact, but its module is not started either: the downloads are checked as
    // a whole before the first flash.
    EXPECT_EQ(record.progressEventCount(), 0);
    EXPECT_TRUE(vlt.rig.lines(0, QStringLiteral("segment")).isEmpty());
}

} // namespace
} // namespace hv::updator
