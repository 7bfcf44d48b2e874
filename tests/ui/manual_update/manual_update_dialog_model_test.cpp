/*
 * Drives the manual update dialog from picking a file or release, through target, port and
 * recovery mode, to a finished, failed or cancelled flash. Fixture supplies the dialog's services
 * as lambdas over its own fields, so a test changes what the dialog meets by changing a field. The
 * flashers it hands out share one FlashScript, which tells them what to report and how to end and
 * records what was done to them. Reading and flashing run as coroutines on the event loop, so
 * tests start an action, wait for reading() or busy() to fall, and then check the texts. The rules
 * for ports, targets, texts and enabling Update are also checked directly as free functions,
 * without a dialog.
 */
#include "ui/ui_test_support.h"

#include "flashing/flash_errors.h"
#include "mkfw/firmware_image_builder.h"
#include "mkfw/intel_hex_writer.h"
#include "releases/s3_release_repository.h"
#include "support/log_capture.h"
#include "support/module_image.h"
#include "ui/manual_update/manual_update_dialog_model.h"
#include "ui/manual_update/manual_update_launcher.h"
#include "ui/releases/release_selector_model.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using flashing::FlashStage;
using flashing::McuRecoveryMode;
using registry::HalvorineProjectIds;
using testing::waitUntil;
namespace mu = manual_update;

// What the fake flashers of one test saw and are told to do.
struct FlashScript {
    // The last entry is writing at 1.0, so a flash held after its progress shows "Writing 100%".
    // The erasing entry comes first, which means a failure thrown afterwards counts as one past
    // the erase.
    std::vector<flashing::FlashProgress> progress{{FlashStage::erasing, 0.0}, {FlashStage::writing, 0.5}, {FlashStage::writing, 1.0}};
    bool hold = false;     // wait after the progress until released or cancelled
    bool release = false;
    QString failure;       // throw this after the progress
    QStringList ports;     // port of every flasher made
    // Counts calls to cancel(), so a test can tell one cancellation from several.
    int cancels = 0;
    // A flash that is not held runs to its end without suspending, so a test can wait for this
    // flag only when hold is set.
    bool running = false;
    bool portOpen = false; // between the start and the end of a flash
};

// A flasher standing in for a module: reports the scripted progress, can be held mid-flash and
// ends as a real one does when cancelled (FlashCancelledException, port closed).
class FakeFlasher : public flashing::Flasher {
public:
    explicit FakeFlasher(std::shared_ptr<FlashScript> script) : m_script(std::move(script)) {}
    QCoro::Task<> flash(firmware::FirmwareImage, HalvorineProjectIds) override
    {
        // The coroutine frame keeps its own reference to the script. m_cancelled is still read
        // through this, so the flasher itself has to outlive a suspended flash.
        auto script = m_script;
        script->running = true;
        script->portOpen = true;
        // The whole progress list goes out before the first suspension, so a test that sees
        // running from its event loop knows that all of it has been reported.
        for (const auto &p : script->progress)
            emit progress(p);
        // Polls every 5 ms, so a release or a cancel takes effect at the next poll and not inside
        // the call that asked for it.
        while (script->hold && !script->release && !m_cancelled)
            co_await QCoro::sleepFor(5ms);
        // Both flags drop before either throw, so the port counts as closed on success, failure
        // and cancellation alike.
        script->running = false;
        script->portOpen = false;
        // Checked before the scripted failure, so a cancelled flash ends as cancelled even if the
        // script also names a failure.
        if (m_cancelled)
            throw flashing::FlashCancelledException();
        if (!script->failure.isEmpty())
            throw hv::Error(script->failure);
    }
    // Marks the wish and returns at once; flash() is still running at that point and ends at its
    // next poll. Closing the dialog depends on that gap being respected.
    void cancel() override
    {
        m_cancelled = true;
        ++m_script->cancels;
    }

private:
    std::shared_ptr<FlashScript> m_script;
    bool m_cancelled = false;
};

// The world around one dialog: ports, resolver answers, flashers and notifications. The services
// capture this and read the fields when called, so a change made after a dialog is built still
// reaches it. For the same reason a Fixture must be declared before the dialogs that use it and
// must not be moved.
struct Fixture {
    QTemporaryDir dir;
    QStringList ports{QStringLiteral("/dev/ttyA"), QStringLiteral("/dev/ttyB")};
    // Differs from resolvedGcu and is not the first port in the list, so a result of /dev/ttyB
    // cannot come from a mix-up with the GCU port or from simply taking the first entry. Reset it
    // to play "no port answers".
    std::optional<QString> resolvedPort = QStringLiteral("/dev/ttyB");
    std::optional<QString> resolvedGcu = QStringLiteral("/dev/ttyA");
    // One line for each question put to a resolver, in order. An empty list therefore proves that
    // the dialog used the chosen ports without asking.
    QStringList resolutions;
    // Target, recovery mode and GCU port of each request for a flasher factory. It is separate
    // from the script's ports, which are noted when a flasher is actually made.
    std::vector<std::tuple<HalvorineProjectIds, McuRecoveryMode, std::optional<QString>>> factories;
    std::shared_ptr<FlashScript> script = std::make_shared<FlashScript>();
    NotificationService notifications;
    std::function<QString()> saveLog = [] { return QStringLiteral("/downloads/log.log"); };

    // Each call builds a new set of services over the same fields, so two dialogs made from one
    // fixture share its ports, script and records.
    ManualUpdateServices services()
    {
        ManualUpdateServices s;
        s.listPorts = [this] { return ports; };
        s.resolvePort = [this](QString option, HalvorineProjectIds target) -> QCoro::Task<std::optional<QString>> {
            // Written before the answer is given, so failed resolutions are recorded too. An
            // automatic port for the GCU target reads "port auto 2", the number being the target's
            // project id.
            resolutions << QStringLiteral("port %1 %2").arg(option).arg(registry::projectIdNumber(target));
            // The scripted answer applies to Auto alone; a named port comes back unchanged.
            co_return option == mu::kAuto ? resolvedPort : std::optional<QString>(option);
        };
        s.resolveGcuPort = [this](QString option) -> QCoro::Task<std::optional<QString>> {
            resolutions << QStringLiteral("gcu %1").arg(option);
            co_return option == mu::kAuto ? resolvedGcu : std::optional<QString>(option);
        };
        s.flasherFactory = [this](HalvorineProjectIds target, McuRecoveryMode mode, std::optional<QString> gcu) {
            factories.emplace_back(target, mode, gcu);
            // The inner factory holds the script itself and not the fixture, so the flashers it
            // makes keep the script alive on their own.
            auto shared = script;
            return std::optional<flashing::FlasherFactory>([shared](const QString &port) {
                shared->ports << port;
                return std::make_unique<FakeFlasher>(shared);
            });
        };
        s.notifications = &notifications;
        // Calls through the field and does not copy it, so a test can swap saveLog after the
        // dialog has been built.
        s.saveLog = [this] { return saveLog(); };
        s.tick = 20ms;
        return s;
    }

    // Writes the bytes into the temporary directory and returns the path. The QFile closes when
    // the function returns, so the contents are on disk before the caller opens them. A second
    // call with the same name replaces the file.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
    // The version {2, 5, 1} built into the image is what the dialog later reports as v2.5.1. A
    // larger size makes the read take longer without changing what is detected.
    QString gcuHex(const QString &name = QStringLiteral("gcu.hex"), int size = 4096)
    {
        const auto image = testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, size, {2, 5, 1});
        return file(name, mkfw::imageToIntelHex(image, 0x08000000));
    }
};

// Picks a file and waits until it has been read and identified.
void classify(ManualUpdateDialogModel &dialog, const QString &path)
{
    // The ASSERT below leaves only this helper when the wait times out, so the calling test
    // carries on and its own checks have to catch a file that was not read.
    dialog.classifyFile(path);
    ASSERT_TRUE(waitUntil([&] { return !dialog.reading(); }));
}

TEST(ManualUpdateDialog, ClassifyingFiles)
{
    testing::ensureCoreApplication();
    Fixture f;
    const QString unreadable = QStringLiteral("Unable to read this firmware file. Please ensure the file is valid.");
    // An accepted file has an empty error and a preselected target; a refused one shows the same
    // message whatever the cause, and only the log tells the causes apart. The motor driver image
    // fits three axes, so all three are offered with the first one selected.
    const struct {
        const char *name;
        QString path;
        QString error;
        QString detected;
        QStringList targets;
        int preselected;
        QString warning; // the log's reason
    } cases[] = {
        {"gimbal control unit hex", f.gcuHex(), {}, QStringLiteral("Detected: Gimbal Control Unit v2.5.1"),
         {QStringLiteral("Gimbal Control Unit")}, 0, {}},
        {"motor driver bin", f.file(QStringLiteral("pan.bin"), mkfw::buildBasecamCanDriverImage(105)), {},
         QStringLiteral("Detected: Pan Motor Driver v1.5.0.0"),
         {QStringLiteral("Pan Motor Driver"), QStringLiteral("Roll Motor Driver"), QStringLiteral("Tilt Motor Driver")}, 0, {}},
        {"wrong extension", f.file(QStringLiteral("notes.txt"), "hello"), unreadable, {}, {}, -1,
         QStringLiteral("Unsupported file format")},
        {"unclassifiable", f.file(QStringLiteral("noise.bin"), mkfw::fillerImage(8192, 5)), unreadable, {}, {}, -1,
         QStringLiteral("Could not identify firmware file")},
        {"missing file", f.dir.filePath(QStringLiteral("gone.hex")), unreadable, {}, {}, -1, QStringLiteral("gone.hex")},
        {"damaged hex", f.file(QStringLiteral("bad.hex"), ":10000000ZZ\n"), unreadable, {}, {}, -1, {}},
    };
    for (const auto &c : cases) {
        ManualUpdateDialogModel dialog(f.services());
        // Created anew for each row before the file is picked, so the count of warnings below
        // belongs to this file alone.
        testing::LogCapture logs;
        classify(dialog, c.path);
        EXPECT_EQ(dialog.fileError(), c.error) << c.name;
        EXPECT_EQ(dialog.detectedText(), c.detected) << c.name;
        EXPECT_EQ(dialog.localTargetNames(), c.targets) << c.name;
        EXPECT_EQ(dialog.localTargetIndex(), c.preselected) << c.name;
        EXPECT_EQ(dialog.fileAccepted(), c.error.isEmpty()) << c.name;
        // The name is shown for refused files as well, so the user can see which file the error is
        // about.
        EXPECT_EQ(dialog.dropZoneText(), QFileInfo(c.path).fileName()) << c.name;
        // No port is selected in this test. The dialog starts on Auto while ports exist, which is
        // enough for Update once the file is accepted.
        EXPECT_EQ(dialog.updateEnabled(), c.error.isEmpty()) << c.name << " (port auto)";
        const QStringList warnings = logs.messages(QStringLiteral("ManualUpdateDialog"));
        if (!c.error.isEmpty()) {
            ASSERT_EQ(warnings.size(), 1) << c.name;
            EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("WARNING Firmware classification failed: "))) << c.name;
            // The damaged hex row leaves its reason empty, and contains() is true for an empty
            // string, so that row checks the prefix and the single warning but not the wording.
            EXPECT_TRUE(warnings.first().contains(c.warning)) << c.name << warnings.first().toStdString();
        }
    }
}

TEST(ManualUpdateDialog, AFileBeingReadShowsTheBusyStateAndALaterFileReplacesIt)
{
    testing::ensureCoreApplication();
    Fixture f;
    // An image of 1048576 bytes, so the busy state can be observed and another file can be picked
    // before the read is over.
    const QString large = f.gcuHex(QStringLiteral("large.hex"), 1 << 20); // read in several pieces
    const QString damaged = f.file(QStringLiteral("bad.hex"), ":10000000ZZ\n");
    ManualUpdateDialogModel dialog(f.services());
    dialog.classifyFile(large);
    // Until the file is read: busy, nothing accepted or refused yet, no update, no target.
    EXPECT_TRUE(dialog.reading());
    // The section has its own reading() for the view, so it is checked beside the dialog's at both
    // the start and the end.
    EXPECT_TRUE(dialog.localSection()->reading());
    // A file being read is neither accepted nor refused: fileAccepted() is false while fileError()
    // is still empty. Code that takes "not accepted" for "refused" would show an error during each
    // read.
    EXPECT_FALSE(dialog.fileAccepted());
    EXPECT_EQ(dialog.fileError(), QString());
    EXPECT_FALSE(dialog.updateEnabled());
    EXPECT_FALSE(dialog.localTargetEnabled());
    EXPECT_EQ(dialog.dropZoneText(), QStringLiteral("large.hex"));
    ASSERT_TRUE(waitUntil([&] { return !dialog.reading(); }));
    EXPECT_FALSE(dialog.localSection()->reading());
    EXPECT_EQ(dialog.detectedText(), QStringLiteral("Detected: Gimbal Control Unit v2.5.1"));
    EXPECT_TRUE(dialog.updateEnabled());

    // A file picked while another is read wins, whichever read ends first.
    dialog.classifyFile(large);
    // Picked without returning to the event loop, so the large read is still under way when the
    // damaged file replaces it.
    dialog.classifyFile(damaged);
    ASSERT_TRUE(waitUntil([&] { return !dialog.reading(); }));
    // reading() falls when the newer file is done, which says nothing about the older read. The
    // extra time gives a stale result the chance to overwrite the newer one before the checks.
    testing::spinFor(50ms); // the first read's remaining pieces, had it gone on
    EXPECT_EQ(dialog.dropZoneText(), QStringLiteral("bad.hex"));
    EXPECT_FALSE(dialog.fileAccepted());
    EXPECT_EQ(dialog.detectedText(), QString());
    // The same race the other way round: the small damaged file comes first, and its refusal must
    // not show up as an error on the large file that replaced it.
    dialog.classifyFile(damaged);
    dialog.classifyFile(large);
    ASSERT_TRUE(waitUntil([&] { return !dialog.reading(); }));
    EXPECT_TRUE(dialog.fileAccepted());
    EXPECT_EQ(dialog.fileError(), QString());

    // A dialog closed during a read: the read ends at its next piece.
    auto closed = std::make_unique<ManualUpdateDialogModel>(f.services());
    closed->classifyFile(large);
    closed->requestClose();
    // Destroys the model with its read unfinished. The spin after it runs whatever the read still
    // has queued, which must not reach the deleted dialog.
    closed.reset();
    testing::spinFor(50ms);
}

TEST(ManualUpdateDialog, DropsAreFilteredByExtensionAndTakeTheFirstFileOnly)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateDialogModel dialog(f.services());
    EXPECT_EQ(dialog.dropZoneText(), QStringLiteral("Select .bin or .hex file"));
    dialog.dragEntered();
    EXPECT_EQ(dialog.dropZoneText(), QStringLiteral("Drop firmware file here"));
    // The second file would be accepted on its own, so an unchanged drop zone shows that the
    // dialog does not search the list for a usable file.
    dialog.drop({QUrl::fromLocalFile(f.file(QStringLiteral("a.txt"), "x")), QUrl::fromLocalFile(f.gcuHex())});
    // A refused drop still ends the hover state; otherwise the zone would go on asking for a file
    // to be dropped.
    EXPECT_FALSE(dialog.hover());
    EXPECT_EQ(dialog.dropZoneText(), QStringLiteral("Select .bin or .hex file")) << "a .txt drop changes nothing";
    EXPECT_EQ(dialog.fileError(), QString());
    // The upper-case name checks that the extension filter ignores case. Here the usable file
    // comes first and the .txt after it is ignored.
    const QString upper = f.gcuHex(QStringLiteral("GCU.HEX"));
    dialog.drop({QUrl::fromLocalFile(upper), QUrl::fromLocalFile(f.file(QStringLiteral("b.txt"), "x"))});
    ASSERT_TRUE(waitUntil([&] { return dialog.fileAccepted(); }));
    EXPECT_EQ(dialog.dropZoneText(), QStringLiteral("GCU.HEX"));
}

TEST(ManualUpdateDialog, PortChoicesAndHints)
{
    const QStringList two{QStringLiteral("COM3"), QStringLiteral("COM4")};
    const auto mcu = HalvorineProjectIds::BC_MCU_ID;
    const auto gcu = HalvorineProjectIds::GCU_ID;
    // Auto is withheld when the target is the controller and a recovery mode is on, since those
    // rows list the bare ports. An Auto choice kept from before counts as no choice there and
    // brings the hint. With no ports the hint says so, whatever the mode.
    const struct {
        const char *name;
        QStringList ports;
        std::optional<HalvorineProjectIds> target;
        McuRecoveryMode mode;
        mu::PortChoice choice;
        QStringList items;
        QString hint;
    } cases[] = {
        {"ports, auto allowed", two, gcu, McuRecoveryMode::disabled, mu::kAuto, {"Auto", "COM3", "COM4"}, {}},
        {"no ports", {}, gcu, McuRecoveryMode::disabled, std::nullopt, {}, "No ports detected"},
        {"controller without recovery", two, mcu, McuRecoveryMode::disabled, mu::kAuto, {"Auto", "COM3", "COM4"}, {}},
        {"manual recovery, nothing chosen", two, mcu, McuRecoveryMode::manual, std::nullopt, {"COM3", "COM4"},
         "Select port manually"},
        {"manual recovery, auto kept", two, mcu, McuRecoveryMode::manual, mu::kAuto, {"COM3", "COM4"}, "Select port manually"},
        {"auto recovery, port chosen", two, mcu, McuRecoveryMode::automatic, QStringLiteral("COM4"), {"COM3", "COM4"}, {}},
        {"recovery without ports", {}, mcu, McuRecoveryMode::automatic, std::nullopt, {}, "No ports detected"},
    };
    for (const auto &c : cases) {
        // The result feeds both the list and the hint, so the two cannot disagree about whether
        // Auto is on offer.
        const bool allowed = mu::automaticPortAllowed(c.target, c.mode);
        EXPECT_EQ(mu::portTexts(mu::portValues(c.ports, allowed)), c.items) << c.name;
        EXPECT_EQ(mu::portHint(c.ports, allowed, c.choice), c.hint) << c.name;
    }
    // What the system tells of a port goes beside its name; a port it tells nothing of is its name.
    const auto describe = [](const QString &port) { return port == QLatin1String("COM4") ? QStringLiteral("USB Serial Device, FTDI") : QString(); };
    // COM3 gets an empty description and stays a bare name, and Auto gets none either. COM4 shows
    // that the description is added to the text after the port name.
    EXPECT_EQ(mu::portTexts(mu::portValues(two, true), describe),
              (QStringList{"Auto", "COM3", QStringLiteral("COM4 \u2014 USB Serial Device, FTDI")}));
    // A choice survives while its port is listed. COM9 is not among COM3 and COM4, so it falls
    // back to Auto, and so does having no choice. With an empty list even Auto is dropped, because
    // there is nothing it could resolve to.
    const struct {
        mu::PortChoice before;
        QStringList ports;
        mu::PortChoice after;
    } refreshes[] = {
        {mu::kAuto, two, mu::kAuto},
        {QStringLiteral("COM4"), two, QStringLiteral("COM4")},
        {QStringLiteral("COM9"), two, mu::kAuto},
        {std::nullopt, two, mu::kAuto},
        {QStringLiteral("COM4"), {}, std::nullopt},
        {mu::kAuto, {}, std::nullopt},
    };
    for (const auto &r : refreshes)
        EXPECT_EQ(mu::portAfterRefresh(r.before, r.ports), r.after) << r.before.value_or("none").toStdString();
}

TEST(ManualUpdateDialog, TheUpdateRule)
{
    using In = mu::UpdateInputs;
    const auto mcu = HalvorineProjectIds::BC_MCU_ID;
    // A complete Local tab that allows Update. The rows below start from it or from its server
    // twin, so a refusal comes from what the row changes.
    In local;
    local.port = mu::kAuto;
    local.target = HalvorineProjectIds::GCU_ID;
    local.hasFile = local.classified = true;
    In server = local;
    // Clears the file flags and sets product and release in their place. The accepted server row
    // thereby shows that the Server tab does not need a local file.
    server.serverTab = true;
    server.hasFile = server.classified = false;
    server.hasProduct = server.hasRelease = true;
    // Takes the inputs by value, so a row's change stays in that row and the shared starting
    // points remain complete.
    auto with = [](In in, auto change) {
        change(in);
        return in;
    };
    // Recovery adds conditions on top of the basic ones: the main port must be a named one, and
    // automatic recovery also needs a GCU port, for which Auto is enough. Manual recovery on COM3
    // is accepted without a GCU port.
    const struct {
        const char *name;
        In in;
        bool enabled;
    } cases[] = {
        {"local, all set", local, true},
        {"busy", with(local, [](In &i) { i.busy = true; }), false},
        {"no port", with(local, [](In &i) { i.port.reset(); }), false},
        {"file error", with(local, [](In &i) { i.fileError = true; }), false},
        {"not classified", with(local, [](In &i) { i.classified = false; }), false},
        {"no target", with(local, [](In &i) { i.target.reset(); }), false},
        {"recovery on auto port", with(local, [&](In &i) { i.target = mcu; i.mode = McuRecoveryMode::manual; }), false},
        {"manual recovery on a port", with(local, [&](In &i) { i.target = mcu; i.mode = McuRecoveryMode::manual; i.port = QStringLiteral("COM3"); }), true},
        {"auto recovery, gcu auto", with(local, [&](In &i) { i.target = mcu; i.mode = McuRecoveryMode::automatic; i.port = QStringLiteral("COM3"); i.gcuPort = mu::kAuto; }), true},
        {"auto recovery, no gcu", with(local, [&](In &i) { i.target = mcu; i.mode = McuRecoveryMode::automatic; i.port = QStringLiteral("COM3"); }), false},
        {"server, all set", server, true},
        {"server, no release", with(server, [](In &i) { i.hasRelease = false; }), false},
        {"server, no product", with(server, [](In &i) { i.hasProduct = false; }), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mu::updateEnabled(c.in), c.enabled) << c.name;
}

TEST(ManualUpdateDialog, RecoveryModeMovesThePortOffAutoAndSetsTheGcuPort)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateDialogModel dialog(f.services());
    classify(dialog, f.file(QStringLiteral("mcu.bin"), mkfw::buildBasecamMcuImage(273, 180)));
    ASSERT_TRUE(dialog.fileAccepted()) << dialog.fileError().toStdString();
    // The position is looked up by name because the image may fit several targets. indexOf gives
    // -1 when the name is absent, which the next line catches before it is used as a selection.
    const int stabilisation = int(dialog.localTargetNames().indexOf(QStringLiteral("Stabilization Unit")));
    ASSERT_GE(stabilisation, 0);
    dialog.selectLocalTarget(stabilisation);
    EXPECT_TRUE(dialog.recoveryVisible());
    EXPECT_EQ(dialog.portChoice(), mu::kAuto);
    dialog.toggleRecovery();
    EXPECT_TRUE(dialog.recoveryExpanded());

    // Index 1 is manual recovery. Auto is not allowed there, so the choice moves to the first
    // listed port, /dev/ttyA, and Update stays available without another click.
    dialog.selectRecoveryMode(1);
    EXPECT_EQ(dialog.portChoice(), QStringLiteral("/dev/ttyA"));
    EXPECT_EQ(dialog.portNames(), f.ports) << "Auto is no longer offered";
    EXPECT_EQ(dialog.recoveryBadge(), QStringLiteral("Manual"));
    // Manual recovery does not go through the GCU, so no port is set for it until automatic
    // recovery is selected.
    EXPECT_FALSE(dialog.gcuPortChoice());
    EXPECT_TRUE(dialog.updateEnabled());

    // Index 2 is automatic recovery. The GCU port starts on Auto and keeps offering it, unlike the
    // main port, whose list has lost that entry.
    dialog.selectRecoveryMode(2);
    EXPECT_EQ(dialog.gcuPortChoice(), mu::kAuto);
    EXPECT_EQ(dialog.gcuPortNames(), QStringList({QStringLiteral("Auto"), f.ports[0], f.ports[1]}));
    EXPECT_EQ(dialog.recoveryBadge(), QStringLiteral("Auto"));
    EXPECT_TRUE(dialog.updateEnabled());

    // Choosing another target puts recovery back to its start.
    dialog.selectLocalTarget(stabilisation);
    // The same index was selected again, so the reset follows from the act of choosing and not
    // from a change of target.
    EXPECT_EQ(dialog.recoveryMode(), McuRecoveryMode::disabled);
    EXPECT_FALSE(dialog.recoveryExpanded());

    // Where a scan found the controller, recovery starts on that port rather than the first.
    ManualUpdateServices found = f.services();
    // Read through a reference to the fixture, and answers with the second port so that it differs
    // from the default of taking the first.
    found.controllerPort = [&] { return f.ports[1]; };
    ManualUpdateDialogModel scanned(std::move(found));
    classify(scanned, f.file(QStringLiteral("mcu.bin"), mkfw::buildBasecamMcuImage(273, 180)));
    scanned.selectLocalTarget(int(scanned.localTargetNames().indexOf(QStringLiteral("Stabilization Unit"))));
    scanned.selectRecoveryMode(1);
    EXPECT_EQ(scanned.portChoice(), f.ports[1]);
    // This looks at the first dialog again: the GCU port it held on Auto was cleared when its
    // target was reselected.
    EXPECT_FALSE(dialog.gcuPortChoice());
}

TEST(ManualUpdateDialog, RefreshingWhenTheChosenPortHasGoneFallsBackToAuto)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateDialogModel dialog(f.services());
    // Auto takes index 0 while it is on offer, so 2 is the second real port, /dev/ttyB.
    dialog.selectPort(2);
    EXPECT_EQ(dialog.portChoice(), QStringLiteral("/dev/ttyB"));
    // The dialog does not notice this by itself; listPorts reads the field again when
    // refreshPorts() asks.
    f.ports = {QStringLiteral("/dev/ttyA")};
    dialog.refreshPorts();
    EXPECT_EQ(dialog.portChoice(), mu::kAuto);
    EXPECT_EQ(dialog.portIndex(), 0);
    f.ports.clear();
    dialog.refreshPorts();
    // With no ports left the choice is empty and not Auto, which also keeps Update disabled
    // through the port rule.
    EXPECT_FALSE(dialog.portChoice());
    EXPECT_EQ(dialog.portHint(), QStringLiteral("No ports detected"));
    EXPECT_FALSE(dialog.portEnabled());
}

TEST(ManualUpdateDialog, AFlashOnAnAutoPortShowsProgressAndTheOutcome)
{
    testing::ensureCoreApplication();
    const struct {
        const char *name;
        QString failure;
        QString status;
        ManualUpdateDialogModel::Outcome result;
    } cases[] = {
        {"success", {}, QStringLiteral("Update completed successfully"), ManualUpdateDialogModel::Outcome::Success},
        {"flasher fails", QStringLiteral("the bootloader did not answer"), QStringLiteral("Flash failed or was cancelled"),
         ManualUpdateDialogModel::Outcome::Failure},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.script->failure = c.failure;
        // Holds the flash after its progress so that the busy state, status and elapsed time can
        // be read at leisure. Without it the fake would finish before the test got to look.
        f.script->hold = true;
        ManualUpdateDialogModel dialog(f.services());
        classify(dialog, f.gcuHex());
        ASSERT_TRUE(dialog.updateEnabled()) << c.name;
        dialog.update();
        EXPECT_TRUE(dialog.busy());
        EXPECT_TRUE(dialog.progressVisible());
        // Disabled while busy, which keeps a second flash from being started over the first.
        EXPECT_FALSE(dialog.updateEnabled());
        ASSERT_TRUE(waitUntil([&] { return f.script->running; })) << c.name;
        // The fake reports its progress before it suspends, so by the time running is seen the
        // status stands at the last entry, writing at 1.0.
        EXPECT_EQ(dialog.statusText(), QStringLiteral("Writing 100%")) << c.name;
        EXPECT_FALSE(dialog.indeterminate());
        // Waits for a real second to pass, hence the limit of 5 seconds.
        ASSERT_TRUE(waitUntil([&] { return dialog.elapsedText() == QStringLiteral("1s"); }, 5s)) << c.name;
        f.script->release = true;
        ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); })) << c.name;
        // One question for the whole run: Auto is resolved once, for the GCU target, and the GCU
        // resolver is not asked outside recovery.
        EXPECT_EQ(f.resolutions, QStringList{QStringLiteral("port auto 2")}) << c.name;
        // The flasher is made on the port the resolver named, not on the first port in the list.
        EXPECT_EQ(f.script->ports, QStringList{QStringLiteral("/dev/ttyB")}) << c.name;
        EXPECT_EQ(dialog.statusText(), c.status) << c.name;
        EXPECT_EQ(dialog.result(), c.result) << c.name;
        EXPECT_EQ(dialog.downloadLogVisible(), c.failure.size() > 0) << c.name;
        EXPECT_TRUE(dialog.updateEnabled()) << c.name << ": Update is enabled again";
        // The bar is checked only after a success; where it rests after a failure is left open
        // here.
        if (c.failure.isEmpty()) {
            EXPECT_EQ(dialog.progress(), 1.0);
        }
        // Switching tabs hides the result.
        dialog.setTab(1);
        EXPECT_FALSE(dialog.progressVisible()) << c.name;
        EXPECT_EQ(dialog.result(), ManualUpdateDialogModel::Outcome::None) << c.name;
    }
}

TEST(ManualUpdateDialog, PortResolutionFailuresEndTheRunWithTheirText)
{
    testing::ensureCoreApplication();
    const struct {
        const char *name;
        bool noPort;
        bool recovery;
        QString status;
    } cases[] = {
        {"no port answers", true, false,
         QStringLiteral("Could not find a suitable COM port. Connect a device or select a port manually.")},
        {"no GCU answers", false, true,
         QStringLiteral("Could not find a GCU COM port. Connect the gimbal or select a GCU port manually.")},
    };
    // Update is allowed in both rows because Auto counts as a choice. Whether something answers is
    // found out only after the press, so the failure has to appear as the outcome of a run.
    for (const auto &c : cases) {
        Fixture f;
        if (c.noPort)
            f.resolvedPort.reset();
        // Cleared in both rows, yet the first one reports the missing COM port: outside recovery
        // the GCU answer plays no part.
        f.resolvedGcu.reset();
        ManualUpdateDialogModel dialog(f.services());
        classify(dialog, c.recovery ? f.file(QStringLiteral("mcu.bin"), mkfw::buildBasecamMcuImage(273, 180)) : f.gcuHex());
        if (c.recovery) {
            dialog.selectLocalTarget(int(dialog.localTargetNames().indexOf(QStringLiteral("Stabilization Unit"))));
            // Automatic recovery moves the main port to /dev/ttyA and puts the GCU port on Auto,
            // so the GCU is the one port left to resolve and to fail.
            dialog.selectRecoveryMode(2);
        }
        ASSERT_TRUE(dialog.updateEnabled()) << c.name;
        dialog.update();
        ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); })) << c.name;
        EXPECT_EQ(dialog.statusText(), c.status) << c.name;
        EXPECT_EQ(dialog.result(), ManualUpdateDialogModel::Outcome::Failure) << c.name;
        // Resolution comes before a flasher is created, so a run that ends here has not opened a
        // port.
        EXPECT_TRUE(f.script->ports.isEmpty()) << c.name << ": no flasher was made";
        EXPECT_TRUE(dialog.downloadLogVisible()) << c.name;
        EXPECT_TRUE(dialog.updateEnabled()) << c.name;
    }
}

TEST(ManualUpdateDialog, AutoRecoveryFlashesThroughTheRecoveryFactoryWithTheResolvedGcuPort)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateDialogModel dialog(f.services());
    classify(dialog, f.file(QStringLiteral("mcu.bin"), mkfw::buildBasecamMcuImage(273, 180)));
    dialog.selectLocalTarget(int(dialog.localTargetNames().indexOf(QStringLiteral("Stabilization Unit"))));
    dialog.selectRecoveryMode(2);
    // Recovery has removed Auto from the list, so index 1 is now /dev/ttyB; outside recovery the
    // same port has index 2.
    dialog.selectPort(1);
    dialog.update();
    ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }));
    EXPECT_EQ(dialog.result(), ManualUpdateDialogModel::Outcome::Success);
    EXPECT_EQ(f.resolutions, QStringList{QStringLiteral("gcu auto")}) << "a chosen port is used as it is";
    ASSERT_EQ(f.factories.size(), 1u);
    // The resolved GCU port, /dev/ttyA, goes to the factory, while the flasher itself is made on
    // the chosen port, /dev/ttyB. The fixture keeps the two different so that a swap would show.
    EXPECT_EQ(f.factories[0], std::make_tuple(HalvorineProjectIds::BC_MCU_ID, McuRecoveryMode::automatic,
                                              std::optional<QString>(QStringLiteral("/dev/ttyA"))));
    EXPECT_EQ(f.script->ports, QStringList{QStringLiteral("/dev/ttyB")});
}

// "Recover" from the scanning dialog: the launcher opens the dialog preset for the controller on
// that port; the controller's file takes the controller target, recovery mode Manual and that
// port, and the flash goes through the recovery factory there.
TEST(ManualUpdateDialog, TheRecoveryPresetTakesTheControllerItsPortAndManualRecovery)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateLauncher launcher(f.services());
    // The named port is the second in the list, so the checks below can tell it from the first
    // port that recovery would take by default.
    launcher.openRecovery(QStringLiteral("/dev/ttyB"));
    ManualUpdateDialogModel *dialog = launcher.dialogModel();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->portChoice(), std::optional<QString>(QStringLiteral("/dev/ttyB")));
    EXPECT_EQ(dialog->presetText(), QStringLiteral("Recovering the Basecam controller on /dev/ttyB: choose its firmware "
                                                   "file, or a release on the Server tab."));
    EXPECT_FALSE(dialog->updateEnabled()) << "no file yet";

    // Nothing is selected by hand after this. Target, recovery mode and expansion all have to come
    // from the preset once the file has been identified, and the port must survive that step.
    classify(*dialog, f.file(QStringLiteral("mcu.bin"), mkfw::buildBasecamMcuImage(273, 180)));
    EXPECT_EQ(dialog->selectedTarget(), HalvorineProjectIds::BC_MCU_ID);
    EXPECT_EQ(dialog->recoveryMode(), McuRecoveryMode::manual);
    EXPECT_TRUE(dialog->recoveryExpanded());
    EXPECT_EQ(dialog->portChoice(), std::optional<QString>(QStringLiteral("/dev/ttyB")));
    EXPECT_EQ(dialog->portNames(), (QStringList{QStringLiteral("/dev/ttyA"), QStringLiteral("/dev/ttyB")}))
        << "no Auto in recovery";
    EXPECT_EQ(dialog->presetText(),
              QStringLiteral("Recovering the Basecam controller on /dev/ttyB (recovery mode Manual). Press Update."));
    ASSERT_TRUE(dialog->updateEnabled());
    dialog->update();
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    EXPECT_EQ(dialog->result(), ManualUpdateDialogModel::Outcome::Success);
    // Neither resolver was asked: the port came with the preset, and manual recovery needs no GCU
    // port.
    EXPECT_TRUE(f.resolutions.isEmpty()) << f.resolutions.join(',').toStdString();
    ASSERT_EQ(f.factories.size(), 1u);
    // The empty optional is the GCU port, which manual recovery leaves unset.
    EXPECT_EQ(f.factories[0], std::make_tuple(HalvorineProjectIds::BC_MCU_ID, McuRecoveryMode::manual, std::optional<QString>()));
    EXPECT_EQ(f.script->ports, QStringList{QStringLiteral("/dev/ttyB")});
    // A preset kept after success would go on telling the user to press Update for work already
    // done.
    EXPECT_EQ(dialog->presetText(), QString()) << "done once the controller is flashed";
}

// A failed flash says its cause under the message, as the flash command does; a controller flash
// that failed past its erase adds the recovery advice and "Recover", which sets recovery mode
// Manual on the same port. A module other than the controller gets no recovery advice.
TEST(ManualUpdateDialog, AFailureSaysItsCauseAndAnErasedControllerOffersRecover)
{
    testing::ensureCoreApplication();
    const struct {
        const char *name;
        bool controller;
        bool recover;
    } cases[] = {{"the controller, past its erase", true, true}, {"a module", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Thrown after the scripted erasing and writing reports, so for the controller this is a
        // failure past the erase.
        f.script->failure = QStringLiteral("the line went quiet");
        ManualUpdateDialogModel dialog(f.services());
        if (c.controller) {
            classify(dialog, f.file(QStringLiteral("mcu.bin"), mkfw::buildBasecamMcuImage(273, 180)));
            dialog.selectLocalTarget(int(dialog.localTargetNames().indexOf(QStringLiteral("Stabilization Unit"))));
        } else {
            classify(dialog, f.gcuHex());
        }
        // Looked up by name because the index depends on whether Auto is listed. A named port is
        // needed here, since the advice text quotes it.
        dialog.selectPort(int(dialog.portNames().indexOf(QStringLiteral("/dev/ttyB"))));
        dialog.update();
        ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }));
        EXPECT_EQ(dialog.result(), ManualUpdateDialogModel::Outcome::Failure);
        EXPECT_EQ(dialog.statusText(), QStringLiteral("Flash failed or was cancelled"));
        EXPECT_EQ(dialog.causeText(), QStringLiteral("Cause: the line went quiet"));
        // Both rows fail in the same way at the same stage, so the target alone decides whether
        // Recover is offered.
        EXPECT_EQ(dialog.recoverVisible(), c.recover);
        if (!c.recover) {
            EXPECT_EQ(dialog.recoveryAdvice(), QString());
            continue;
        }
        EXPECT_EQ(dialog.recoveryAdvice(),
                  QStringLiteral("The stabilization controller was erased and is left without working firmware; it will "
                                 "not start until it is flashed completely. While it still sits in its bootloader (not "
                                 "powered off since), press Recover to flash it again on /dev/ttyB in recovery mode Manual."));
        // The failure by itself leaves the mode alone; it changes only when Recover is pressed.
        EXPECT_EQ(dialog.recoveryMode(), McuRecoveryMode::disabled);
        dialog.recover();
        EXPECT_EQ(dialog.recoveryMode(), McuRecoveryMode::manual);
        // The port that failed is kept. Entering manual recovery from Auto would have moved to
        // /dev/ttyA, but the controller is still waiting on /dev/ttyB.
        EXPECT_EQ(dialog.portChoice(), std::optional<QString>(QStringLiteral("/dev/ttyB")));
        EXPECT_FALSE(dialog.recoverVisible()) << "the advice goes with the result";
        // The next flasher reads the same shared script, so clearing the text is enough to let the
        // second attempt succeed.
        f.script->failure.clear();
        ASSERT_TRUE(dialog.updateEnabled());
        dialog.update();
        ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }));
        EXPECT_EQ(dialog.result(), ManualUpdateDialogModel::Outcome::Success);
        // The first entry belongs to the failed ordinary flash and the second to the recovery, so
        // only the second is checked for the manual mode.
        ASSERT_EQ(f.factories.size(), 2u);
        EXPECT_EQ(std::get<1>(f.factories[1]), McuRecoveryMode::manual);
    }
}

TEST(ManualUpdateDialog, AbortEndsTheFlashAsCancelled)
{
    testing::ensureCoreApplication();
    Fixture f;
    f.script->hold = true;
    ManualUpdateDialogModel dialog(f.services());
    classify(dialog, f.gcuHex());
    dialog.update();
    // Aborting earlier could hit the run before a flasher exists, and then no cancel would be
    // counted.
    ASSERT_TRUE(waitUntil([&] { return f.script->running; }));
    dialog.abort();
    ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }));
    // Exactly one cancel reaches the flasher for one abort.
    EXPECT_EQ(f.script->cancels, 1);
    EXPECT_EQ(dialog.statusText(), QStringLiteral("Flash failed or was cancelled"));
    // A cancellation shares its status line with a failed flash, so the cause line is what tells
    // the user which of the two happened.
    EXPECT_EQ(dialog.causeText(), QStringLiteral("Cause: the flash was cancelled."));
    EXPECT_FALSE(f.script->portOpen);
    EXPECT_TRUE(dialog.updateEnabled());
}

TEST(ManualUpdateDialog, ClosingDuringAFlashCancelsItAndGoesOnlyOnceItHasStopped)
{
    testing::ensureCoreApplication();
    Fixture f;
    f.script->hold = true;
    ManualUpdateLauncher launcher(f.services());
    launcher.open();
    // The launcher owns the model and deletes it later. A QPointer turns null when that happens,
    // where a plain pointer would be left dangling.
    QPointer<ManualUpdateDialogModel> dialog = launcher.dialogModel();
    ASSERT_TRUE(dialog);
    classify(*dialog, f.gcuHex());
    dialog->update();
    ASSERT_TRUE(waitUntil([&] { return f.script->running; }));
    dialog->requestClose();
    EXPECT_EQ(f.script->cancels, 1);
    EXPECT_TRUE(dialog->closing());
    // The launcher may let go of the model only after the port is closed, so either the model is
    // still there or the port is shut. Dropping it earlier would destroy a flasher in the middle
    // of a flash.
    EXPECT_TRUE(launcher.dialogModel() != nullptr || !f.script->portOpen) << "the dialog stays until the port is closed";
    ASSERT_TRUE(waitUntil([&] { return launcher.dialogModel() == nullptr; }));
    EXPECT_FALSE(f.script->portOpen);
    EXPECT_FALSE(f.script->running);
    // The launcher can report no dialog before the object itself is deleted, so the deletion gets
    // a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    // Idle, it closes at once and can be opened afresh.
    launcher.open();
    ASSERT_TRUE(launcher.dialogModel());
    launcher.dialogModel()->requestClose();
    // Checked without a wait: with no flash to stop, the launcher lets go of the model inside
    // requestClose().
    EXPECT_EQ(launcher.dialogModel(), nullptr);
}

TEST(ManualUpdateDialog, DownloadLogPostsTheSavedPathOrTheFailure)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateDialogModel dialog(f.services());
    testing::NotificationRecorder recorder(f.notifications);
    dialog.downloadLog();
    // Replaces the function under a dialog that already exists; its service calls through the
    // fixture's field and so picks up the new one.
    f.saveLog = []() -> QString { throw hv::Error(QStringLiteral("no Downloads folder")); };
    dialog.downloadLog();
    // One notification for each press, in order. The failure shows a fixed text, and the thrown
    // reason does not appear in it.
    EXPECT_EQ(recorder.drain(), QStringList({QStringLiteral("info: Log saved to /downloads/log.log"),
                                             QStringLiteral("error: Failed to save log file.")}));
}

TEST(ManualUpdateDialog, ReleaseTargets)
{
    // Version, file name and hash are placeholders shared by all entries; only the ids of a
    // manifest matter for the list of targets.
    auto manifestOf = [](std::initializer_list<HalvorineProjectIds> ids) {
        releases::PackageManifest m;
        for (HalvorineProjectIds id : ids)
            m[id] = releases::ManifestEntry{id, QStringLiteral("1.0.0"), QStringLiteral("f.bin"), QStringLiteral("00")};
        return m;
    };
    using P = HalvorineProjectIds;
    using Product = registry::HalvorineProduct;
    // One entry can stand for several targets: the pan driver also yields roll and tilt, and the
    // wheels module yields wheels A, B and C on the controller. The result follows the
    // registration order, so GCU_ID comes last in the first row though the manifest names it
    // first. A manifest with nothing for the product gives an empty list.
    const struct {
        const char *name;
        Product product;
        releases::PackageManifest manifest;
        std::vector<P> targets;
    } cases[] = {
        {"gimbal in registration order", Product::voranGimbal, manifestOf({P::GCU_ID, P::BC_MCU_ID, P::BC_PAN_MTR_DRV_ID}),
         {P::BC_MCU_ID, P::BC_PAN_MTR_DRV_ID, P::BC_ROLL_MTR_DRV_ID, P::BC_TILT_MTR_DRV_ID, P::GCU_ID}},
        {"wheels added to a gimbal", Product::voranGimbal, manifestOf({P::GCU_ID, P::WHEELS_ID}), {P::GCU_ID, P::WHEELS_ID}},
        {"controller wheels modules plus the wheels module", Product::voranController, manifestOf({P::WHEELS_ID}),
         {P::WHEELS_A_ID, P::WHEELS_B_ID, P::WHEELS_C_ID, P::WHEELS_ID}},
        {"nothing for this product", Product::voranController, manifestOf({P::GCU_ID}), {}},
    };
    for (const auto &c : cases) {
        std::vector<P> got;
        // Only the ids are compared, in order, so a wrong sequence fails just as a missing target
        // does.
        for (const auto &t : mu::releaseTargets(c.product, c.manifest))
            got.push_back(t.first);
        EXPECT_EQ(got, c.targets) << c.name;
    }
}

TEST(ManualUpdateDialog, ServerTabTargetsAndFirmwareText)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateServices services = f.services();
    // Release storage that refuses connections: the catalogue's own load fails, the test selects.
    services.repository = std::make_shared<releases::S3ReleaseRepository>(QUrl(QStringLiteral("https://127.0.0.1:9/")),
                                                                          f.dir.filePath(QStringLiteral("cache")));
    ManualUpdateDialogModel dialog(services);
    dialog.setTab(1);
    EXPECT_FALSE(dialog.updateEnabled());
    EXPECT_EQ(dialog.releaseSelectorModel(), nullptr) << "no release box before a product";
    // The product is found by its name, so the test does not depend on its place in the list. A
    // missing name would give -1, which the next line stops.
    const int lt = int(ManualUpdateDialogModel::productNames().indexOf(QStringLiteral("VORAN LT Gimbal")));
    ASSERT_GE(lt, 0);
    testing::NotificationRecorder recorder(f.notifications);
    dialog.selectProduct(lt);
    ASSERT_NE(dialog.releaseSelectorModel(), nullptr);
    // Waits for the load to fail before a release is selected, so the late failure cannot get
    // mixed up with the selection made below.
    ASSERT_TRUE(waitUntil([&] { return dialog.releaseSelectorModel()->property("label").toString() == QStringLiteral("Failed to load releases"); }, 10s));
    EXPECT_FALSE(dialog.updateEnabled());

    releases::ReleaseSelection selection;
    selection.release.packageKey = QStringLiteral("pkg-2");
    // Entered by hand with the id of this product's own control unit, which is shown under the
    // same name as the one used in the local file tests.
    selection.manifest[HalvorineProjectIds::VLT_GCU_ID] =
        releases::ManifestEntry{HalvorineProjectIds::VLT_GCU_ID, QStringLiteral("3.1.0"), QStringLiteral("gcu.bin"), QStringLiteral("ab")};
    selection.manifest[HalvorineProjectIds::WHEELS_ID] =
        releases::ManifestEntry{HalvorineProjectIds::WHEELS_ID, QStringLiteral("1.2.0"), QStringLiteral("wheels.bin"), QStringLiteral("cd")};
    dialog.selectRelease(selection);
    EXPECT_EQ(dialog.serverTargetNames(), QStringList({QStringLiteral("Gimbal Control Unit"), QStringLiteral("Wheels Module")}));
    // The first target is selected along with the release, so Update becomes available without a
    // further choice. The port is still on its initial Auto.
    EXPECT_EQ(dialog.serverTargetIndex(), 0);
    EXPECT_EQ(dialog.firmwareText(), QStringLiteral("Firmware: Gimbal Control Unit v3.1.0"));
    EXPECT_TRUE(dialog.updateEnabled());
    // Changing the target changes the firmware line, whose version comes from that target's
    // manifest entry: 1.2.0 in place of 3.1.0.
    dialog.selectServerTarget(1);
    EXPECT_EQ(dialog.firmwareText(), QStringLiteral("Firmware: Wheels Module v1.2.0"));
    // The Local tab keeps its own (empty) choice.
    dialog.setTab(0);
    EXPECT_EQ(dialog.firmwareText(), QString());
    // Update is judged by the visible tab, so a complete server selection does not enable it on a
    // Local tab without a file.
    EXPECT_FALSE(dialog.updateEnabled());
    dialog.setTab(1);
    // An empty selection is how a release is taken back; the target has to go with it, or Update
    // would stay enabled for firmware that is no longer chosen.
    dialog.selectRelease(std::nullopt);
    EXPECT_EQ(dialog.serverTargetIndex(), -1);
    EXPECT_FALSE(dialog.updateEnabled());
}

TEST(ManualUpdateDialog, StageAndElapsedTexts)
{
    // Writing and verifying show a rounded percentage: 0.424 gives 42, and 0.995 gives 99.5, which
    // rounds up to 100. The other stages leave it out, and without a stage the text is empty even
    // though the progress is 0.3.
    const struct {
        std::optional<FlashStage> stage;
        double progress;
        QString text;
    } stages[] = {
        {std::nullopt, 0.3, {}},
        {FlashStage::starting, 0, QStringLiteral("Starting...")},
        {FlashStage::erasing, 0, QStringLiteral("Erasing...")},
        {FlashStage::writing, 0.424, QStringLiteral("Writing 42%")},
        {FlashStage::verifying, 0.995, QStringLiteral("Verifying 100%")},
        {FlashStage::activating, 1, QStringLiteral("Activating...")},
    };
    for (const auto &s : stages)
        EXPECT_EQ(mu::stageText(s.stage, s.progress), s.text);
    // Zero gives an empty text, not "0s". From 60 seconds on both parts are written, so 60 is "1m
    // 0s" and 125 is 2 times 60 plus 5, "2m 5s".
    const struct {
        int seconds;
        QString text;
    } times[] = {{0, {}}, {1, QStringLiteral("1s")}, {59, QStringLiteral("59s")}, {60, QStringLiteral("1m 0s")},
                 {125, QStringLiteral("2m 5s")}};
    for (const auto &t : times)
        EXPECT_EQ(mu::elapsedText(t.seconds), t.text) << t.seconds;
}

} // namespace
} // namespace hv::ui

namespace hv::ui {
namespace {

// Each section tells the view only of its own changes, and a burst of flash progress is redrawn
// at most once per frame while the last value still reaches the view.
TEST(ManualUpdateDialog, SectionsSignalTheirOwnChangesAndProgressIsRedrawnOncePerFrame)
{
    testing::ensureCoreApplication();
    Fixture f;
    ManualUpdateDialogModel dialog(f.services());
    // One counter for each section, raised by that section's own signal. The server counter has to
    // stay at 0 to the end, through both the file and the progress.
    int local = 0, server = 0, ports = 0;
    QObject::connect(dialog.localSection(), &ManualUpdateSection::changed, [&] { ++local; });
    QObject::connect(dialog.serverSection(), &ManualUpdateSection::changed, [&] { ++server; });
    QObject::connect(dialog.portSection(), &ManualUpdateSection::changed, [&] { ++ports; });
    classify(dialog, f.gcuHex());
    ASSERT_TRUE(dialog.fileAccepted());
    EXPECT_GT(local, 0) << "the local file section shows the file";
    EXPECT_EQ(server, 0) << "the server section did not change";
    // The section must show the same values as the dialog, since the view reads them from the
    // section.
    EXPECT_EQ(dialog.localSection()->fileError(), dialog.fileError());
    EXPECT_EQ(dialog.localSection()->targetNames(), dialog.localTargetNames());

    // Lets redraws left over from the file settle first, so the count below starts from a quiet
    // dialog.
    testing::spinFor(50ms);
    const int before = dialog.progressRedraws();
    QElapsedTimer clock;
    clock.start();
    // All 1000 reports go out without a return to the event loop, with values from 0.001 up to
    // exactly 1.0. Redrawing for each of them would break the limit checked below.
    for (int i = 1; i <= 1000; ++i)
        emit dialog.updator().progress(flashing::FlashProgress{FlashStage::writing, i / 1000.0});
    testing::spinFor(100ms);
    const int redraws = dialog.progressRedraws() - before;
    EXPECT_GE(redraws, 1);
    // The limit follows the time that really passed, so a slow machine gets a larger allowance.
    // The division rounds down, and the 1 added covers the frame that was cut short.
    EXPECT_LE(redraws, int(clock.elapsed() / kFrameInterval.count()) + 1) << "at most one redraw per frame";
    // Skipping redraws must not lose the end of the burst: the value shown is the last one sent,
    // not the one that happened to be drawn first.
    EXPECT_EQ(dialog.progress(), 1.0);
    EXPECT_EQ(dialog.statusText(), QStringLiteral("Writing 100%"));
    EXPECT_EQ(server, 0);
}

} // namespace
} // namespace hv::ui
