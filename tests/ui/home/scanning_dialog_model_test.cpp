// The scanning dialog: phases, the summary and its plurals, complete products only, the error
// text after an exception, Enter and close rules, and the dropped result when the dialog is gone.
#include "ui/home/scanning_dialog_model.h"

#include "ui/ui_test_support.h"


namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProduct;
using registry::HalvorineProjectIds;
using testing::answered;
using testing::FakeScanner;
using testing::waitUntil;

// Creates dialogs over one fake scanner and one notification service, and collects what each
// dialog emits through finished. A test sets the scanner's results, delay or exception before
// startScan() and then waits on the phase or on the collected list.
class ScanningDialogModelTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureCoreApplication(); }

    // Each call replaces the list of finished results, so the checks look at the newest dialog
    // only. An older dialog that is still alive goes on writing to its own list.
    std::unique_ptr<ScanningDialogModel> dialog()
    {
        auto model = std::make_unique<ScanningDialogModel>(scanner, [this]() -> QCoro::Task<> {
            // Counts how often the dialog waits for a frame, then completes at once since nothing
            // is drawn in a test.
            ++framesAwaited;
            co_return;
        }, notifications);
        // The ports named here are no devices of this machine; what it tells of them is set per test.
        model->setPortDescriber({});
        finished = std::make_shared<QList<QList<sapi::ProductCandidate>>>();
        QObject::connect(model.get(), &ScanningDialogModel::finished,
                         [list = finished](const QList<sapi::ProductCandidate> &p) { list->append(p); });
        return model;
    }
    // Gives the products of the last finished signal, but also an empty list when there was none.
    // Tests that expect no products therefore check the number of signals first.
    QList<sapi::ProductCandidate> result() const
    {
        return finished->isEmpty() ? QList<sapi::ProductCandidate>{} : finished->last();
    }

    std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>();
    NotificationService notifications;
    testing::NotificationRecorder posted{notifications};
    // Null until dialog() has been called, so result() must not be used before that.
    std::shared_ptr<QList<QList<sapi::ProductCandidate>>> finished;
    int framesAwaited = 0;
};

// The singular is used for exactly 1, so 0 takes the plural, and ports and products are counted
// apart. The warning depends on the products alone: 1 port with 0 products warns, 1 port with 1
// product does not.
TEST(ScanSummaryTest, CountsAndPlurals)
{
    const struct {
        int ports, products;
        QString text;
        bool warning;
    } cases[] = {
        {0, 0, "Detected 0 ports, Found 0 products", true},
        {1, 0, "Detected 1 port, Found 0 products", true},
        {1, 1, "Detected 1 port, Found 1 product", false},
        {2, 1, "Detected 2 ports, Found 1 product", false},
        {5, 2, "Detected 5 ports, Found 2 products", false},
    };
    for (const auto &c : cases) {
        const auto [text, warning] = ScanningDialogModel::summary(c.ports, c.products);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(warning, c.warning) << c.text.toStdString();
    }
}

// Checks which port answers add up to a product. The gimbal needs both BC_MCU_ID and VLT_GCU_ID;
// either one alone counts as a detected port but gives no product, and the controller likewise
// comes from DISPLAY_ID with COPROC_ID.
TEST_F(ScanningDialogModelTest, ScansThroughThePhasesAndClosesWithCompleteProductsOnly)
{
    const struct {
        const char *what;
        QList<sapi::ScanResult> results;
        QList<HalvorineProduct> products;
        QString notification;
    } cases[] = {
        {"no ports", {}, {}, "warn: Detected 0 ports, Found 0 products"},
        {"nothing answered", {{"/dev/ttyA", std::nullopt}, {"/dev/ttyB", std::nullopt}}, {},
         "warn: Detected 2 ports, Found 0 products"},
        {"one of a gimbal's two ports", {answered("/dev/ttyA", HalvorineProjectIds::VLT_GCU_ID), {"/dev/ttyB", std::nullopt}},
         {}, "warn: Detected 2 ports, Found 0 products"},
        {"a whole gimbal",
         {answered("/dev/ttyA", HalvorineProjectIds::BC_MCU_ID), answered("/dev/ttyB", HalvorineProjectIds::VLT_GCU_ID),
          {"/dev/ttyC", std::nullopt}},
         {HalvorineProduct::voranLtGimbal}, "info: Detected 3 ports, Found 1 product"},
        {"a controller beside half a gimbal",
         {answered("/dev/ttyA", HalvorineProjectIds::DISPLAY_ID), answered("/dev/ttyB", HalvorineProjectIds::COPROC_ID),
          answered("/dev/ttyC", HalvorineProjectIds::GCU_ID)},
         {HalvorineProduct::voranController}, "info: Detected 3 ports, Found 1 product"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        posted.seen.clear();
        scanner->results = c.results;
        auto model = dialog();
        EXPECT_EQ(model->phase(), ScanningDialogModel::Phase::Checklist);
        QList<ScanningDialogModel::Phase> phases;
        // Connected before the scan starts, so that the very first change is caught.
        QObject::connect(model.get(), &ScanningDialogModel::changed, [&] { phases << model->phase(); });
        model->startScan();
        // Ends on either outcome, so a row that takes the wrong turn fails at the checks below and
        // not by running out of time.
        ASSERT_TRUE(waitUntil([&] { return !finished->isEmpty() || model->phase() == ScanningDialogModel::Phase::NoResults; }));
        // value() yields a default for an empty list where at() would be out of range, so a
        // missing signal does not crash the test.
        EXPECT_EQ(phases.value(0), ScanningDialogModel::Phase::Scanning);
        EXPECT_EQ(framesAwaited, 1) << "the scanning view is drawn before the serial work";
        // The fixture lives through all rows, so the counter starts again from zero for the next
        // dialog.
        framesAwaited = 0;
        EXPECT_EQ(posted.seen, QStringList{c.notification});
        if (c.products.isEmpty()) {
            // Finding nothing is no error: the dialog stays open, emits nothing and leaves the
            // error text empty.
            EXPECT_TRUE(finished->isEmpty());
            EXPECT_EQ(model->errorText(), QString());
        } else {
            ASSERT_EQ(finished->size(), 1);
            QList<HalvorineProduct> got;
            for (const auto &candidate : result())
                got << candidate.product;
            // In the last row the lone GCU_ID on the third port is left out of the result, though
            // the port still counts among the 3 detected.
            EXPECT_EQ(got, c.products);
        }
        notifications.dismissCurrent();
        testing::spinFor(1ms);
    }
}

// When no port could be opened for lack of permission, the dialog says so and how to fix it,
// not only "Found 0 products"; a port that answered or failed otherwise keeps the usual advice.
TEST_F(ScanningDialogModelTest, PortsNobodyMayOpenPostTheHintInsteadOfASilentNoDevices)
{
    const serial::PortOpenFailure denied{serial::PortOpenProblem::permissionDenied, QStringLiteral("permission denied"),
                                         QStringLiteral("Hint: /dev/ttyUSB0 belongs to the group dialout; add your "
                                                        "account to it with \"sudo usermod -aG dialout $USER\", then log "
                                                        "out and in again.")};
    // A failure of another kind: one such port among the denied ones is enough to hold back the
    // permission hint.
    const serial::PortOpenFailure missing{serial::PortOpenProblem::missing, QStringLiteral("no such device"), {}};
    // The shown text is a fixed sentence followed by the hint that came with the port's failure.
    // Two denied ports with the same hint still produce it once.
    const QString hint = QStringLiteral("No serial port could be opened: this account lacks the permission. ") + denied.hint;
    const struct {
        const char *what;
        QList<sapi::ScanResult> results;
        QStringList notifications;
        QString errorText;
    } cases[] = {
        {"every port denied",
         {{"/dev/ttyUSB0", std::nullopt, denied}, {"/dev/ttyUSB1", std::nullopt, denied}},
         {"warn: Detected 2 ports, Found 0 products", "error: " + hint},
         hint},
        {"one denied, one missing",
         {{"/dev/ttyUSB0", std::nullopt, denied}, {"/dev/ttyUSB1", std::nullopt, missing}},
         {"warn: Detected 2 ports, Found 0 products"},
         {}},
        {"one denied, one answered",
         {{"/dev/ttyUSB0", std::nullopt, denied}, answered("/dev/ttyUSB1", HalvorineProjectIds::VLT_GCU_ID)},
         {"warn: Detected 2 ports, Found 0 products"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        posted.seen.clear();
        scanner->results = c.results;
        auto model = dialog();
        model->startScan();
        // All rows end here, even the one with an answer: VLT_GCU_ID alone is half a gimbal and so
        // no product.
        ASSERT_TRUE(waitUntil([&] { return model->phase() == ScanningDialogModel::Phase::NoResults; }));
        // The summary comes first and the hint follows as a second notification; it does not
        // replace the summary.
        EXPECT_EQ(posted.drain(), c.notifications);
        EXPECT_EQ(model->errorText(), c.errorText);
    }
}

// An exception from the scanner and a contradictory set of answers end alike: back in NoResults
// with the general error text, no summary notification, and the dialog ready for another scan.
TEST_F(ScanningDialogModelTest, AFailedScanShowsTheErrorTextWithoutASummaryAndCanBeRepeated)
{
    const auto mark = testing::logMark();
    scanner->throwText = QStringLiteral("SerialPortException: port vanished");
    auto model = dialog();
    model->startScan();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == ScanningDialogModel::Phase::NoResults; }));
    // The user sees the general text; the exception's own words appear in the log line checked
    // below.
    EXPECT_EQ(model->errorText(), ScanningDialogModel::kUnexpectedError);
    EXPECT_TRUE(posted.seen.isEmpty());
    EXPECT_TRUE(testing::logLinesSince(mark).contains(
        QStringLiteral("[900] ScanningDialog: Error during scan: SerialPortException: port vanished")));

    // Two ports answering with the same project id: ambiguous, reported the same way.
    scanner->throwText.clear();
    scanner->results = {answered("/dev/ttyA", HalvorineProjectIds::GCU_ID), answered("/dev/ttyB", HalvorineProjectIds::GCU_ID)};
    // Keeps the second scan running long enough to look at the error text before the result sets
    // it again.
    scanner->delay = 30ms;
    model->enterPressed(); // Enter does nothing outside the checklist
    EXPECT_EQ(scanner->scans, 1);
    model->startScan();
    // Read straight after startScan(), without running the event loop, so the text has to be
    // cleared at the start and not when the result arrives.
    EXPECT_EQ(model->errorText(), QString()) << "a new scan clears the error text";
    ASSERT_TRUE(waitUntil([&] { return model->phase() == ScanningDialogModel::Phase::NoResults; }));
    EXPECT_EQ(scanner->scans, 2);
    EXPECT_EQ(model->errorText(), ScanningDialogModel::kUnexpectedError);
    // Nothing was cleared since the test began, so neither of the two failed scans posted a
    // summary.
    EXPECT_TRUE(posted.seen.isEmpty());
}

TEST_F(ScanningDialogModelTest, EnterStartsOnlyFromTheChecklistAndCloseIsRefusedWhileScanning)
{
    // Holds the dialog in the Scanning phase while the calls that must be refused are made.
    scanner->delay = 100ms;
    auto model = dialog();
    model->enterPressed();
    // The phase changes within enterPressed() itself, which is what lets the dialog refuse a
    // second start at once.
    EXPECT_EQ(model->phase(), ScanningDialogModel::Phase::Scanning);
    EXPECT_FALSE(model->closable());
    model->close();
    model->startScan(); // no second scan while one runs
    ASSERT_TRUE(waitUntil([&] { return model->phase() == ScanningDialogModel::Phase::NoResults; }));
    // Shows that the close() made during the scan was dropped and not kept for later, as the scan
    // has ended and still nothing was emitted.
    EXPECT_TRUE(finished->isEmpty());
    EXPECT_EQ(scanner->scans, 1);
    model->close();
    // Closing after an empty scan does emit finished, once and with no products, so the owner
    // learns that the dialog is done.
    ASSERT_EQ(finished->size(), 1);
    EXPECT_TRUE(result().isEmpty());
}

// A port on which only the STM32 bootloader answered is a Basecam controller left without
// firmware: the dialog names it and offers "Recover", which asks for the manual update's recovery
// of that port and closes with no products. Beside a complete product the dialog closes as usual,
// and the notification still names the controller.
// What the system tells of a controller's port goes beside it; a port it tells nothing of (a
// pseudo-terminal) is named alone, as above.
TEST_F(ScanningDialogModelTest, AControllerInItsBootloaderIsNamedWithWhatTheSystemTellsOfItsPort)
{
    // No project id, only the bootloader flag: this is how the scan result marks such a port.
    sapi::ScanResult blank{"/dev/ttyUSB1", std::nullopt};
    blank.bootloader = true;
    scanner->results = {blank};
    auto model = dialog();
    // Replaces the empty describer set by dialog(), and has to come before the scan whose texts
    // use it.
    model->setPortDescriber([](const QString &port) { return port == QLatin1String("/dev/ttyUSB1") ? QStringLiteral("USB Serial Device, FTDI") : QString(); });
    model->startScan();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == ScanningDialogModel::Phase::NoResults; }));
    // The description is appended to the usual text after a dash; with an empty description the
    // text ends at the port name.
    EXPECT_EQ(model->bootloaderTexts(),
              QStringList{QStringLiteral("Basecam controller in its bootloader (no firmware) on /dev/ttyUSB1 \u2014 USB Serial Device, FTDI")});
    posted.drain();
    posted.seen.clear();
}

TEST_F(ScanningDialogModelTest, AControllerInItsBootloaderIsNamedAndOffersRecover)
{
    sapi::ScanResult blank{"/dev/ttyUSB1", std::nullopt};
    blank.bootloader = true;
    const QString named = QStringLiteral("Basecam controller in its bootloader (no firmware) on /dev/ttyUSB1");
    // The answering port is half a gimbal, so the dialog has no product to close with and stays
    // open, where the recovery can be offered.
    scanner->results = {answered("/dev/ttyUSB0", HalvorineProjectIds::VLT_GCU_ID), blank};
    auto model = dialog();
    QStringList recoveries;
    QObject::connect(model.get(), &ScanningDialogModel::recoverRequested, [&](const QString &port) { recoveries << port; });
    QStringList controllers;
    QObject::connect(model.get(), &ScanningDialogModel::controllerFound, [&](const QString &port) { controllers << port; });
    model->recover(QStringLiteral("/dev/ttyUSB1")); // nothing is offered before a scan
    EXPECT_TRUE(recoveries.isEmpty());
    model->startScan();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == ScanningDialogModel::Phase::NoResults; }));
    // The controller gets a warning of its own after the summary, which counts its port but no
    // product.
    EXPECT_EQ(posted.drain(), (QStringList{"warn: Detected 2 ports, Found 0 products", "warn: " + named}));
    posted.seen.clear();
    EXPECT_EQ(model->bootloaderPorts(), QStringList{"/dev/ttyUSB1"});
    EXPECT_EQ(model->bootloaderTexts(), QStringList{named});
    EXPECT_EQ(controllers, QStringList{"/dev/ttyUSB1"}) << "the controller's port is told for a later recovery";
    // This port answered with a project id, so it is not on the offered list and the request is
    // ignored.
    model->recover(QStringLiteral("/dev/ttyUSB0")); // only a port found in its bootloader
    EXPECT_TRUE(recoveries.isEmpty());
    EXPECT_TRUE(finished->isEmpty());
    model->recover(QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(recoveries, QStringList{"/dev/ttyUSB1"});
    // A granted recovery emits both signals: recoverRequested with the port and finished with an
    // empty list.
    ASSERT_EQ(finished->size(), 1);
    EXPECT_TRUE(result().isEmpty());

    // A rescan forgets the last one's controller until it is found again.
    scanner->results = {answered("/dev/ttyUSB0", HalvorineProjectIds::VLT_GCU_ID), {"/dev/ttyUSB1", std::nullopt}};
    model->startScan();
    // Checked before the event loop runs again, so the old port must vanish when the scan starts,
    // not when its result comes in.
    EXPECT_TRUE(model->bootloaderPorts().isEmpty());
    // The phase alone could be left from the first scan; the count proves that the second one has
    // run.
    ASSERT_TRUE(waitUntil([&] { return model->phase() == ScanningDialogModel::Phase::NoResults && scanner->scans == 2; }));
    EXPECT_TRUE(model->bootloaderPorts().isEmpty());
    posted.drain();
    posted.seen.clear();

    // Beside a complete product (another one plugged in) the dialog closes with it.
    finished->clear();
    // A copy of the flagged result under another port name, so this row has a whole gimbal on two
    // ports and the controller on a third.
    sapi::ScanResult other = blank;
    other.port = QStringLiteral("/dev/ttyUSB3");
    scanner->results = {answered("/dev/ttyUSB0", HalvorineProjectIds::VLT_GCU_ID),
                        answered("/dev/ttyUSB2", HalvorineProjectIds::BC_MCU_ID), other};
    // The new dialog gets a fresh list of its own, so the wait below cannot be ended by the first
    // one, which is still alive.
    auto second = dialog();
    second->startScan();
    ASSERT_TRUE(waitUntil([&] { return !finished->isEmpty(); }));
    EXPECT_EQ(posted.drain(), (QStringList{"info: Detected 3 ports, Found 1 product",
                                           "warn: Basecam controller in its bootloader (no firmware) on /dev/ttyUSB3"}));
}

TEST_F(ScanningDialogModelTest, ADialogClosedDuringTheScanDropsItsResult)
{
    scanner->delay = 50ms;
    // A whole gimbal, which would post a summary if the result were still handled; an empty scan
    // would post one too, but this is the case with something to lose.
    scanner->results = {answered("/dev/ttyA", HalvorineProjectIds::BC_MCU_ID), answered("/dev/ttyB", HalvorineProjectIds::VLT_GCU_ID)};
    auto model = dialog();
    model->startScan();
    model.reset();
    // Well past the 50 ms of the scan, so its result has come back to a dialog that no longer
    // exists.
    testing::spinFor(150ms);
    EXPECT_TRUE(posted.seen.isEmpty());
    // Confirms that the scan was really begun, so the silence above comes from the dropped result
    // and not from a scan that never ran.
    EXPECT_EQ(scanner->scans, 1);
}

} // namespace
} // namespace hv::ui
