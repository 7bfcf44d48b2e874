/*
 * Runs SapiModuleFlasher against a scripted fake module and checks both the outcome the caller
 * gets and what the module saw on the wire. A test builds an image and a ModuleScript, hands the
 * script to a Bench, flashes, and then reads the shared record, the progress list or the captured
 * log. Scripts count segments from 1 and can delay, drop or alter answers, break the port, or call
 * back into the test to cancel. A script must be complete before its Bench is built, because the
 * Bench takes it by value.
 */
#include "flash_test_support.h"
#include "support/module_image.h"

#include "firmware/sectorizer.h"
#include "flashing/flash_errors.h"
#include "flashing/sapi_module_flasher.h"
#include "mkfw/firmware_image_builder.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace hv::flashing {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProjectIds;
using registry::ImageLayout;
using registry::SapiFlasherSettings;
using testing::LogCapture;
using testing::FlashOutcome;
using testing::kSucceeded;
using testing::ModuleRecord;
using testing::ModuleScript;

// An erase time-out of zero means flashing without an implicit erase: no erasing stage is reported
// and writing starts at fraction 0. Tests that need another acknowledgement time-out or no header
// check change the returned copy before they build a Bench.
SapiFlasherSettings settings(ImageLayout layout, int burst, std::chrono::milliseconds erase = 0ms)
{
    SapiFlasherSettings s;
    s.layout = layout;
    s.burst = burst;
    // Short enough to keep the time-out cases quick, but also a measured value: the failure test
    // expects a lost acknowledgement to take at least 95 % of these 400 ms, so the two must change
    // together.
    s.ackTimeout = 400ms;
    s.headerTargetCheck = true;
    s.eraseTimeout = erase;
    return s;
}

// One flasher on one fake module; the module's record outlives the port the flasher closes.
struct Bench {
    explicit Bench(SapiFlasherSettings s, ModuleScript script = {})
        : flasher(QStringLiteral("FAKE0"), s, [this, script](const QString &name) {
              // Runs when flash opens the port, not while the Bench is constructed. It reaches the
              // record through this, so a Bench must stay at the address where it was built.
              return std::make_unique<testing::FakeModulePort>(name, script, record);
          })
    {
    }
    // Declared before flasher so that it exists first and is destroyed after it; the fake port is
    // handed the same shared record.
    std::shared_ptr<ModuleRecord> record = std::make_shared<ModuleRecord>();
    SapiModuleFlasher flasher;
    // Takes the flasher's address, so it has to be declared after it.
    testing::ProgressLog progress{&flasher};

    FlashOutcome flash(const firmware::FirmwareImage &bytes, HalvorineProjectIds id)
    {
        // A failure comes back as its error text and a success as kSucceeded, so a test compares
        // one value and needs no try block of its own.
        return testing::outcomeOf(flasher.flash(bytes, id));
    }
};

// The expected lists hold 1-based segment numbers after which the flasher stopped for answers.
// With a burst of 20 and 36 segments it stops after 1, then after 20, then after 36 because the
// sector ends there. In the two-sector case segment 37 is both first and last of its sector and
// still counts as one wait.
TEST(SapiModuleFlasher, WaitsForAcknowledgementsAfterFirstLastAndEveryBurstOfASector)
{
    // An 8192-byte sector is 36 segments; a display image of 8200 bytes adds a 16-byte sector.
    const auto small = testing::moduleImage(HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 8192, {2, 7, 1});
    const auto display = testing::moduleImage(HalvorineProjectIds::SPINE_ID, ImageLayout::display, 8200, {2, 7, 1});
    // A burst of 1 makes the flasher wait after each segment, so the expected list is simply 1 to
    // 36.
    std::vector<int> everySegment(36);
    std::iota(everySegment.begin(), everySegment.end(), 1);
    const struct {
        const char *name;
        firmware::FirmwareImage bytes;
        HalvorineProjectIds target;
        ImageLayout layout;
        int burst;
        std::vector<int> waits;
    } cases[] = {
        {"burst 20", small, HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 20, {1, 20, 36}},
        {"burst 1", small, HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 1, everySegment},
        {"burst 0 waits only at sector ends", small, HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 0, {1, 36}},
        {"burst 15, two sectors", display, HalvorineProjectIds::SPINE_ID, ImageLayout::display, 15, {1, 15, 30, 36, 37}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(settings(c.layout, c.burst));
        ASSERT_EQ(bench.flash(c.bytes, c.target), kSucceeded);
        EXPECT_EQ(bench.record->waitsAfter(), c.waits);

        // What the module received adds up to the padded image, sector by sector.
        const auto sectors = firmware::sectorize(c.layout, c.bytes);
        // The cases have one or two sectors, and this expression covers just those; a longer image
        // would need a loop that joins them all.
        EXPECT_EQ(bench.record->image(), sectors.sectors.size() == 1 ? sectors.sectors[0]
                                                                      : sectors.sectors[0] + sectors.sectors[1]);
        // A segment names the length of its whole sector after padding, not its own length: in the
        // display case the last one says 16, the first 36 say 8192.
        for (const auto &segment : bench.record->segments) {
            EXPECT_EQ(segment.target, registry::projectIdNumber(c.target));
            EXPECT_EQ(segment.sectorLength, sectors.sectors[segment.sectorIndex].size());
        }
        // Has to be an ASSERT, since the next lines dereference the optional.
        ASSERT_TRUE(bench.record->activation);
        // For the display image this is 8200, although 8192 + 16 = 8208 bytes were sent.
        EXPECT_EQ(bench.record->activation->first, c.bytes.size()); // unpadded
        EXPECT_EQ(bench.record->activation->second, registry::projectIdNumber(c.target));
        EXPECT_TRUE(bench.record->aborts.empty());
        EXPECT_EQ(bench.record->closed, 1);
    }
}

TEST(SapiModuleFlasher, SegmentsOfRealSectorsIncludingATwoByteAssetsTail)
{
    // Assets sectors are 65536 bytes unpadded: 65538 bytes leave a 2-byte second sector.
    Bench bench(settings(ImageLayout::assets, 15));
    const auto bytes = testing::moduleImage(HalvorineProjectIds::SPINE_ASSETS_ID, ImageLayout::assets, 65538, {2, 7, 1});
    ASSERT_EQ(bench.flash(bytes, HalvorineProjectIds::SPINE_ASSETS_ID), kSucceeded);
    const auto &segments = bench.record->segments;
    // Also guards the index 282 used below. The integer division gives 282, and the two added
    // segments are the rest of the first sector and the tail.
    ASSERT_EQ(segments.size(), 65536 / 232 + 2); // 282 full + one of 112, then the 2-byte tail
    // 282 * 232 = 65424, which leaves 112 bytes for the segment that closes the first sector.
    EXPECT_EQ(segments[282].length, 65536 - 282 * 232);
    EXPECT_EQ(segments.back().length, 2);
    EXPECT_EQ(segments.back().sectorIndex, 1u);
    EXPECT_EQ(segments.back().sectorLength, 2u);
    EXPECT_EQ(bench.record->image(), bytes);
}

// With an erase the progress scale is split, erasing running up to 0.5 and writing from there to
// 1.0; without one, writing has the whole scale. Both runs use the same two-sector image, so the
// difference comes from the erase time-out and the delayed first answer.
TEST(SapiModuleFlasher, ImplicitEraseReportsTheFirstHalfAndWritingTheSecond)
{
    const auto bytes = testing::moduleImage(HalvorineProjectIds::DISPLAY_ASSETS_ID, ImageLayout::assets, 65536 * 2, {2, 7, 1});
    for (const bool erase : {true, false}) {
        SCOPED_TRACE(erase ? "with implicit erase" : "without");
        ModuleScript script;
        // 450 ms is longer than the 400 ms acknowledgement time-out. The run can succeed only if
        // the wait for the first answer goes by the erase time-out instead.
        script.firstAnswerDelay = erase ? 450ms : 0ms;
        Bench bench(settings(ImageLayout::assets, 15, erase ? 3000ms : 0ms), script);
        ASSERT_EQ(bench.flash(bytes, HalvorineProjectIds::DISPLAY_ASSETS_ID), kSucceeded);

        // Starts below zero so that a first report of 0.0 passes the comparison.
        double last = -1;
        int erasing = 0;
        for (const FlashProgress &p : bench.progress.items) {
            EXPECT_GE(p.fraction, last) << "progress went backwards";
            last = p.fraction;
            switch (p.stage) {
            case FlashStage::erasing:
                ++erasing;
                EXPECT_LE(p.fraction, 0.5);
                break;
            case FlashStage::writing:
                EXPECT_GE(p.fraction, erase ? 0.5 : 0.0);
                break;
            default:
                break;
            }
        }
        EXPECT_EQ(bench.progress.items.front().stage, FlashStage::starting);
        EXPECT_EQ(bench.progress.items.back().stage, FlashStage::activating);
        EXPECT_DOUBLE_EQ(bench.progress.items.back().fraction, 1.0);
        if (erase) {
            // A report about every 100 ms while the module erases, then exactly half way.
            EXPECT_GE(erasing, 3);
            // A 450 ms erase at one report per 100 ms gives about four, plus the closing one at
            // 0.5. The range leaves room for timers that fire late or early on a loaded machine.
            EXPECT_LE(erasing, 8);
            // The report just before the first writing one is the last of the erase. Stepping back
            // by one is valid because the list starts with a starting report, as checked above.
            const auto doneErasing = std::find_if(bench.progress.items.begin(), bench.progress.items.end(),
                                                  [](const FlashProgress &p) { return p.stage == FlashStage::writing; });
            EXPECT_DOUBLE_EQ((doneErasing - 1)->fraction, 0.5);
            // The first segment went alone; nothing followed until the module answered it.
            EXPECT_EQ(bench.record->segments[1].answeredBefore, 1);
        } else {
            EXPECT_EQ(erasing, 0);
        }
    }
}

TEST(SapiModuleFlasher, FailuresEndTheFlashAbortWhereTheyShouldAndCloseThePort)
{
    // Statuses in the scripts are raw numbers: 0 is rxOk, 1 sectorCplt and 2 invalidCrc. Segment
    // 71 is the last of a sector, so there the plain rxOk that suits other segments is itself an
    // error.
    const auto gcu = testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 20000, {2, 7, 1});
    const struct {
        const char *name;
        ModuleScript script;
        std::chrono::milliseconds eraseTimeout;
        FlashOutcome outcome;
        QString warning; // expected on the HalvorineFlasher log, if any
        int abortsSeen;
    } cases[] = {
        {"wrong status", {.statusAt = {{3, 2}}}, 0ms, "Flash Error: Expected DlStatus.rxOk, got DlStatus.invalidCrc",
         "WARNING Unexpected response status. Expected: DlStatus.rxOk, Got: DlStatus.invalidCrc", 1},
        {"wrong status at a sector's end", {.statusAt = {{71, 0}}}, 0ms,
         "Flash Error: Expected DlStatus.sectorCplt, got DlStatus.rxOk", {}, 1},
        {"dropped acknowledgement", {.dropAnswerAt = {5}}, 0ms, "Timeout waiting for ACKs",
         "WARNING Timeout waiting for ACKs. Pending: 1", 1},
        {"activation not acknowledged", {.answerActivate = false}, 0ms, "Timeout waiting for ACKs",
         "WARNING Timeout waiting for ACKs. Pending: 1", 1},
        {"response without status", {.payloadAt = {{2, QByteArray(1, '\x02')}}}, 0ms,
         "FlashProtocolError: DL response of 1 byte(s) carries no status byte (payload: 02)",
         "WARNING FlashProtocolError: DL response of 1 byte(s) carries no status byte (payload: 02)", 1},
        // The port's own words, as a query gets them. The abort is still tried, but the module
        // is gone and never sees it.
        {"module vanishes", {.vanishAt = 4}, 0ms, "fake module vanished", {}, 0},
        {"erase never acknowledged", {.dropAnswerAt = {1}}, 300ms, "Erase timed out", {}, 0},
        // An erase answer with another status is not the erase's end: the wait goes on to its time-out.
        {"erase answered with another status", {.statusAt = {{1, 2}}}, 300ms, "Erase timed out", {}, 0},
        {"unknown status reads as rxOk", {.statusAt = {{2, 200}}}, 0ms, kSucceeded, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        auto s = settings(ImageLayout::main, 20, c.eraseTimeout);
        Bench bench(s, c.script);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(bench.flash(gcu, HalvorineProjectIds::GCU_ID), c.outcome);
        // Success turns into a null string here, which matches neither of the time-out texts
        // below.
        const QString failure = c.outcome.value_or(QString());
        if (failure == QStringLiteral("Timeout waiting for ACKs")) {
            // The 5 % allowance, 380 ms instead of 400, is as much as a coarse Qt timer may fire
            // early.
            EXPECT_GE(clock.elapsed(), 400 * 95 / 100);
        }
        if (failure == QStringLiteral("Erase timed out")) {
            EXPECT_GE(clock.elapsed(), 300 * 95 / 100);
            // Nothing may follow the first segment until the erase is acknowledged.
            EXPECT_EQ(bench.record->segments.size(), 1u);
        }
        EXPECT_EQ(static_cast<int>(bench.record->aborts.size()), c.abortsSeen);
        if (c.abortsSeen) {
            // The abort carries the number of the module being flashed, and GCU_ID is 2.
            EXPECT_EQ(bench.record->aborts.front(), 2);
        }
        const QStringList lines = logs.messages(services::LoggerName::halvorineFlasher);
        if (!c.warning.isEmpty()) {
            EXPECT_TRUE(lines.contains(c.warning)) << lines.join('\n').toStdString();
        }
        // Only the acknowledgement waits log the pending count; the erase has its own text.
        EXPECT_EQ(lines.filter(QStringLiteral("Pending:")).size(), failure == QStringLiteral("Timeout waiting for ACKs") ? 1 : 0);
        const bool aborted = lines.contains(QStringLiteral("INFO Flash failed. Sending an abort command..."));
        // An abort is logged when it is attempted, so the vanished module counts here although its
        // record shows none. The erase failures attempt no abort at all, because transmission has
        // not begun.
        EXPECT_EQ(aborted, c.abortsSeen > 0 || c.script.vanishAt > 0);
        EXPECT_EQ(lines.contains(QStringLiteral("INFO Activation ACK received.")), c.outcome == kSucceeded);
        // Holds for each case, with the success at the end of the table included: one flash opens
        // one port and closes it again, however it ends.
        EXPECT_EQ(bench.record->opened, 1);
        EXPECT_EQ(bench.record->closed, 1);
    }
}

TEST(SapiModuleFlasher, AnImageThatFailsValidationNeverReachesTheModule)
{
    // Built for the right module in the wrong layout. With the target check off in that case, the
    // signature is the thing that must reject it, and the expected message quotes the four image
    // bytes found at offset 504.
    const auto displayImage = testing::moduleImage(HalvorineProjectIds::COPROC_ID, ImageLayout::display, 4096, {2, 7, 1});
    const struct {
        const char *name;
        firmware::FirmwareImage bytes;
        bool targetCheck;
        QString error;
    } cases[] = {
        {"header for another module", testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 4096, {2, 7, 1}), true,
         "Header target (2) does not match expected target (HalvorineProjectIds.COPROC_ID)"},
        // Where the main layout looks for the header, a display image has image bytes.
        {"display image on a main-layout module", displayImage, false,
         QStringLiteral("Invalid Header Signature: 0x%1 != 0x444c4944")
             .arg(qFromLittleEndian<quint32>(displayImage.constData() + 504), 0, 16)},
        {"empty file", QByteArray(), false, "File too small to contain header at offset 504"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings(ImageLayout::main, 20);
        s.headerTargetCheck = c.targetCheck;
        Bench bench(s);
        EXPECT_EQ(bench.flash(c.bytes, HalvorineProjectIds::COPROC_ID), c.error);
        // No frame of any kind, so a rejected image does not cause an abort either.
        EXPECT_TRUE(bench.record->frames.empty());
        // The port had already been opened when validation failed, and must still be closed.
        EXPECT_EQ(bench.record->closed, 1);
    }
}

TEST(SapiModuleFlasher, CancelStopsAtTheNextCheckAndAbortsOnlyOnceTransmissionStarted)
{
    const auto assets = testing::moduleImage(HalvorineProjectIds::DISPLAY_ASSETS_ID, ImageLayout::assets, 65536, {2, 7, 1});
    for (const bool duringErase : {true, false}) {
        SCOPED_TRACE(duringErase ? "during the erase" : "during transmission");
        LogCapture logs;
        // The script's callback needs the flasher, yet the flasher is built from the script. The
        // callback captures this pointer by reference, and it is filled in after the Bench exists
        // and before flash can call back.
        SapiModuleFlasher *flasher = nullptr;
        ModuleScript script;
        script.firstAnswerDelay = duringErase ? 1500ms : 0ms;
        // During the erase the cancel comes from a timer, to land inside the wait for the first
        // answer. During transmission it comes straight from segment 5, where no acknowledgement
        // wait is due with a burst of 20, so the check between segments must catch it.
        script.onSegment = [&](int n) {
            if (duringErase && n == 1)
                QTimer::singleShot(150ms, [&] { flasher->cancel(); });
            if (!duringErase && n == 5)
                flasher->cancel();
        };
        Bench bench(settings(ImageLayout::assets, 20, duringErase ? 5000ms : 0ms), script);
        flasher = &bench.flasher;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(bench.flash(assets, HalvorineProjectIds::DISPLAY_ASSETS_ID), QStringLiteral("Operation cancelled"));
        const QStringList lines = logs.messages(services::LoggerName::halvorineFlasher);
        if (duringErase) {
            // The cancel comes at 150 ms and the module would answer at 1500 ms. Ending below 1000
            // ms shows that the cancel itself ended the wait.
            EXPECT_LT(clock.elapsed(), 1000) << "the erase wait did not notice the cancel";
            EXPECT_EQ(bench.record->segments.size(), 1u);
            EXPECT_TRUE(bench.record->aborts.empty());
        } else {
            EXPECT_EQ(bench.record->segments.size(), 5u);
            // Exactly one abort, carrying the number of DISPLAY_ASSETS_ID.
            EXPECT_EQ(bench.record->aborts, std::vector<int>{9});
            EXPECT_TRUE(lines.contains(QStringLiteral("WARNING Flash cancelled by user. Sending abort command...")));
        }
        EXPECT_FALSE(bench.record->activation);
        EXPECT_EQ(bench.record->closed, 1);
    }
}

TEST(SapiModuleFlasher, ABrokenPortOrACancelEndsAnyWaitAtOnce)
{
    // The waits are far longer than the whole test may take: ending at their time-outs fails it.
    constexpr auto kAckTimeout = 3000ms;
    constexpr auto kEraseTimeout = 5000ms;
    // The events come 100 ms into a wait, so this leaves ample slack and still lies well under the
    // 3000 ms and 5000 ms time-outs.
    constexpr qint64 kAtOnceMs = 1500;
    const auto gcu = testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 20000, {2, 7, 1});
    const struct {
        const char *name;
        ModuleScript script;
        bool erase;
        int cancelAfterSegment; // 0: no cancel
        bool cancelDuringActivation;
        FlashOutcome outcome;
        std::vector<int> aborts; // as the module saw them
    } cases[] = {
        {"port breaks while a burst is acknowledged", {.vanishAfter = {{20, 100ms}}}, false, 0, false,
         "fake module vanished", {}},
        {"port breaks while the module erases", {.vanishAfter = {{1, 100ms}}}, true, 0, false, "fake module vanished", {}},
        {"cancel while a burst is acknowledged", {.dropAnswerAt = {20}}, false, 20, false, "Operation cancelled", {2}},
        {"cancel while the activation is acknowledged", {.answerActivate = false}, false, 0, true, "Operation cancelled", {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        SapiModuleFlasher *flasher = nullptr;
        ModuleScript script = c.script;
        script.onSegment = [&](int n) {
            // Segments are numbered from 1, so the table's 0 never matches.
            if (n == c.cancelAfterSegment)
                QTimer::singleShot(100ms, [&] { flasher->cancel(); });
        };
        auto s = settings(ImageLayout::main, 20, c.erase ? kEraseTimeout : 0ms);
        s.ackTimeout = kAckTimeout;
        Bench bench(s, script);
        flasher = &bench.flasher;
        bool cancelScheduled = false;
        QObject::connect(flasher, &Flasher::progress, flasher, [&](const FlashProgress &p) {
            // The exchange lets just the first activating report start the timer. The delay puts
            // the cancel inside the wait for the activation's answer, after the module has
            // received the command, which the activation check below relies on.
            if (c.cancelDuringActivation && p.stage == FlashStage::activating && !std::exchange(cancelScheduled, true))
                QTimer::singleShot(100ms, [&] { flasher->cancel(); });
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(bench.flash(gcu, HalvorineProjectIds::GCU_ID), c.outcome);
        EXPECT_LT(clock.elapsed(), kAtOnceMs) << "the wait ran on towards its time-out";
        // Empty for the cases where the port breaks: an abort may be attempted, but the module
        // cannot receive it.
        EXPECT_EQ(bench.record->aborts, c.aborts);
        // The abort is tried whenever transmission had begun, even into a port that is gone.
        const QStringList lines = logs.messages(services::LoggerName::halvorineFlasher);
        const bool abortTried = lines.contains(QStringLiteral("INFO Flash failed. Sending an abort command...")) ||
                                lines.contains(QStringLiteral("WARNING Flash cancelled by user. Sending abort command..."));
        EXPECT_EQ(abortTried, !c.erase);
        // A broken port or a cancel must not be logged as a time-out.
        EXPECT_FALSE(lines.contains(QStringLiteral("WARNING Timeout waiting for ACKs. Pending: 1")));
        EXPECT_EQ(bench.record->activation.has_value(), c.cancelDuringActivation);
        EXPECT_EQ(bench.record->closed, 1);
    }
}

TEST(SapiModuleFlasher, PortThatCannotBeOpenedFailsWithTheSerialError)
{
    // The return type is spelled out because the body only throws, and the compiler would
    // otherwise deduce void. There is no Bench here, as no fake port ever comes into being.
    SapiModuleFlasher flasher(QStringLiteral("COM99"), settings(ImageLayout::main, 20), [](const QString &name) -> std::unique_ptr<serial::BytePort> {
        throw hv::Error(QStringLiteral("Qt SerialPort could not open port %1").arg(name));
    });
    // The factory's error must reach the caller with its text unchanged, including the port name
    // that was passed through to it.
    EXPECT_EQ(testing::outcomeOf(flasher.flash(testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 4096, {2, 7, 1}),
                                               HalvorineProjectIds::GCU_ID)),
              QStringLiteral("Qt SerialPort could not open port COM99"));
}

} // namespace
} // namespace hv::flashing
