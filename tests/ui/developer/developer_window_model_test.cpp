/*
 * Drives the developer window's model, the panel host that opens it and the colours of its log
 * lines, with fakes in place of the file picker, clipboard, frame wait and downloads folder. A
 * record goes from logAt() through the shared LoggingService into the window's pending batch and,
 * when the batch interval ends, into its line model. Because that service outlives a single test,
 * records of earlier tests may still be shown. The log list tests therefore compare tagged
 * messages, rows added since a noted count, or the last row, and not absolute totals.
 */
#include "ui/ui_test_support.h"

#include "releases/s3_release_repository.h"
#include "services/downloads_folder.h"
#include "services/logger_names.h"
#include "support/log_capture.h"
#include "ui/shell/developer_hook.h"
#include "ui/developer/developer_panel_host.h"
#include "ui/developer/developer_window_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using services::LogLevel;
using services::LoggingService;
using testing::waitUntil;

// A picker that answers with a scripted path, or cancels.
class FakePicker : public FilePicker {
public:
    // Empty by default, so a test that does not set it gets a cancelled picker.
    std::optional<QString> answer;
    QStringList asked;
    QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList extensions) override
    {
        // Kept as one string, the title and then the extensions, for example "Select encrypted
        // customer log txt,log".
        asked << title + QStringLiteral(" ") + extensions.join(QLatin1Char(','));
        co_return answer;
    }
};

// Sends saved logs to a fixed folder, here a temporary one, in place of the user's downloads.
class FolderAt : public services::DownloadsFolder {
public:
    explicit FolderAt(QString path) : m_path(std::move(path)) {}
    std::optional<QString> path() const override { return m_path; }

private:
    QString m_path;
};

// The downloads folder is set on the shared LoggingService, so the destructor puts the system one
// back for the tests that follow. The services hold pointers into this object: declare it before
// the window, so that it is destroyed after it.
struct Fixture {
    QTemporaryDir downloads;
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    NotificationService notifications;
    QString clipboard;
    std::function<void()> clearCache = [] {};
    int frames = 0;

    Fixture() { LoggingService::instance().setDownloadsFolder(std::make_shared<FolderAt>(downloads.path())); }
    ~Fixture() { LoggingService::instance().setDownloadsFolder(services::DownloadsFolder::system()); }

    // The callbacks look up the fixture's fields when they are called, so a test may change
    // clearCache or picker->answer after the window exists. A frame wait completes at once and is
    // merely counted.
    DeveloperWindowServices services(std::chrono::milliseconds batch = 75ms)
    {
        DeveloperWindowServices s;
        s.logging = &LoggingService::instance();
        s.clearFirmwareCache = [this] { clearCache(); };
        s.picker = picker;
        s.setClipboard = [this](const QString &text) { clipboard = text; };
        s.notifications = &notifications;
        s.waitForFrame = [this]() -> QCoro::Task<> {
            ++frames;
            co_return;
        };
        s.batchInterval = batch;
        return s;
    }
};

void logAt(LogLevel level, const QString &message)
{
    services::logger(services::LoggerName::homePage).log(level, message);
}

// Gives the messages in row order, including those logged by other tests.
QStringList shownMessages(DeveloperWindowModel &window)
{
    QStringList out;
    for (const services::LogRecord &r : window.lineModel().records())
        out << r.message;
    return out;
}

TEST(DeveloperWindow, TheLevelFilterShowsRecordsAtOrAboveItsLevelOnly)
{
    testing::ensureCoreApplication();
    Fixture f;
    // The time in the tag sets this test's records apart from others kept in the same service.
    const QString tag = QStringLiteral("filter-%1 ").arg(QDateTime::currentMSecsSinceEpoch());
    // Logged before the window is made, so the window has to take them from the records kept in
    // memory and not from live updates.
    for (LogLevel level : {LogLevel::Finest, LogLevel::Finer, LogLevel::Fine, LogLevel::Info, LogLevel::Warning, LogLevel::Severe})
        logAt(level, tag + services::levelName(level));
    DeveloperWindowModel window(f.services());
    const struct {
        const char *filter;
        QStringList shown;
    } cases[] = {
        {"ALL", {"FINEST", "FINER", "FINE", "INFO", "WARNING", "SEVERE"}},
        {"FINE", {"FINE", "INFO", "WARNING", "SEVERE"}},
        {"INFO", {"INFO", "WARNING", "SEVERE"}},
        {"WARNING", {"WARNING", "SEVERE"}},
        {"SEVERE", {"SEVERE"}},
    };
    for (const auto &c : cases) {
        window.setLevelIndex(int(DeveloperWindowModel::levelNames().indexOf(QString::fromLatin1(c.filter))));
        QStringList mine;
        // Keeps this test's own messages and cuts the tag off, which leaves just the level name to
        // compare with the table.
        for (const QString &m : shownMessages(window))
            if (m.startsWith(tag))
                mine << m.mid(tag.size());
        EXPECT_EQ(mine, c.shown) << c.filter;
        // This second check has no tag, so it also covers records from elsewhere: whatever is
        // shown must reach the level chosen.
        for (const services::LogRecord &r : window.lineModel().records())
            EXPECT_GE(services::levelValue(r.level), services::levelValue(DeveloperWindowModel::levelAt(window.levelIndex())));
    }
}

TEST(DeveloperWindow, ABurstOfRecordsIsOneListUpdateAfterTheBatchInterval)
{
    testing::ensureCoreApplication();
    Fixture f;
    DeveloperWindowModel window(f.services(150ms));
    // Both numbers are noted first, since the list may already hold records and have counted
    // changes when the burst begins.
    const int before = window.lineModel().changes();
    const int rows = window.lineModel().count();
    int inserts = 0;
    QObject::connect(&window.lineModel(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    // The event loop does not turn during this loop, so the batch timer cannot fire and the row
    // count must stay the same right after it.
    for (int i = 0; i < 500; ++i)
        logAt(LogLevel::Info, QStringLiteral("burst %1").arg(i));
    EXPECT_EQ(window.lineModel().count(), rows) << "nothing is shown before the batch ends";
    EXPECT_TRUE(window.flushScheduled());
    ASSERT_TRUE(waitUntil([&] { return window.lineModel().count() >= rows + 500; }, 3s));
    // One change and one insert for 500 records show that the batch went in as a whole; adding
    // them one by one would give 500.
    EXPECT_EQ(window.lineModel().changes(), before + 1);
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(window.pendingCount(), 0u);
    EXPECT_GE(f.frames, 1) << "auto-scroll jumps to the end after the frame";
}

TEST(DeveloperWindow, RecordsBelowTheFilterArrivingLaterAreNotAdded)
{
    testing::ensureCoreApplication();
    Fixture f;
    DeveloperWindowModel window(f.services(20ms));
    window.setLevelIndex(int(DeveloperWindowModel::levelNames().indexOf(QStringLiteral("WARNING"))));
    const int rows = window.lineModel().count();
    logAt(LogLevel::Info, QStringLiteral("late info"));
    // Logged after the Info record. Had that one passed the filter, it would stand before this one
    // among the new rows.
    logAt(LogLevel::Severe, QStringLiteral("late severe"));
    ASSERT_TRUE(waitUntil([&] { return window.lineModel().count() > rows; }));
    // mid(rows) drops what was shown before, which leaves the rows added by this test.
    EXPECT_EQ(shownMessages(window).mid(rows), QStringList{QStringLiteral("late severe")});
}

TEST(DeveloperWindow, ChangingTheFilterDropsPendingRecordsAndCancelsTheBatch)
{
    testing::ensureCoreApplication();
    Fixture f;
    // With ten seconds to wait, the batch cannot end by itself during the test, so an empty
    // pending list must come from the filter change.
    DeveloperWindowModel window(f.services(10s));
    logAt(LogLevel::Info, QStringLiteral("pending one"));
    ASSERT_EQ(window.pendingCount(), 1u);
    // The level at this index has to let Info through, because the last check expects the record
    // among the shown ones.
    window.setLevelIndex(4);
    EXPECT_EQ(window.pendingCount(), 0u);
    EXPECT_FALSE(window.flushScheduled());
    // Rebuilt from the in-memory records, which already hold it.
    EXPECT_EQ(shownMessages(window).last(), QStringLiteral("pending one"));
}

TEST(DeveloperWindow, AutoScrollStopsOnlyBeyondTwentyPixelsAndResumes)
{
    testing::ensureCoreApplication();
    Fixture f;
    const struct {
        double distance;
        bool autoScroll;
    } cases[] = {{0, true}, {19.5, true}, {20, true}, {20.5, false}, {400, false}};
    // Each distance gets a new window, so that the state left by one case cannot decide the next.
    // The limit itself still counts as the end: 20 keeps auto-scroll on and 20.5 turns it off.
    for (const auto &c : cases) {
        DeveloperWindowModel window(f.services());
        window.userScrolled(c.distance);
        EXPECT_EQ(window.autoScroll(), c.autoScroll) << c.distance;
    }
    DeveloperWindowModel window(f.services(10ms));
    int jumps = 0;
    QObject::connect(&window, &DeveloperWindowModel::scrollToEnd, [&] { ++jumps; });
    window.userScrolled(100);
    const int rows = window.lineModel().count();
    logAt(LogLevel::Info, QStringLiteral("while scrolled up"));
    ASSERT_TRUE(waitUntil([&] { return window.lineModel().count() > rows; }));
    // The row can appear before a jump would follow, so the loop turns a little longer to let an
    // unwanted jump show itself.
    testing::spinFor(20ms);
    EXPECT_EQ(jumps, 0) << "no jump while auto-scroll is off";
    window.resumeAutoScroll();
    EXPECT_TRUE(window.autoScroll());
    // The jump comes from resumeAutoScroll() itself, before it returns; no new record is needed to
    // cause it.
    EXPECT_EQ(jumps, 1);
}

TEST(DeveloperWindow, CopyPutsTheShownLinesOnTheClipboard)
{
    testing::ensureCoreApplication();
    Fixture f;
    logAt(LogLevel::Severe, QStringLiteral("copy me"));
    DeveloperWindowModel window(f.services());
    window.setLevelIndex(6);
    window.copyLog();
    const QStringList lines = f.clipboard.split(QLatin1Char('\n'));
    // There is one clipboard line for each shown row. The comparison holds as long as no shown
    // message has a line break of its own.
    ASSERT_EQ(lines.size(), window.lineModel().count());
    // The end of the line is enough to check the level, logger and message; what stands before
    // them is left open.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[SEVERE] HomePage: copy me"))) << lines.last().toStdString();
}

// Runs the whole path from picker to saved file for a good, a damaged, an empty and a cancelled
// choice, and checks the notification, the log record and the file on disk for each.
TEST(DeveloperWindow, DecryptingCustomerLogs)
{
    testing::ensureCoreApplication();
    // The samples are encrypted with the service's own cipher, so a good log is one that this
    // process can read back. The damaged sample starts with a good line, so the failure comes
    // after something could already have been decrypted.
    const auto &cipher = LoggingService::instance().cipher();
    const struct {
        const char *name;
        std::optional<QByteArray> content; // none: the picker is cancelled
        QStringList notifications;
        bool severe;
    } cases[] = {
        {"a good log", cipher.encryptLine(QStringLiteral("line one")) + "\n" + cipher.encryptLine(QStringLiteral("line two")) + "\n",
         {QStringLiteral("info: Decrypted log saved to %1/customer_DECRYPTED.log")}, false},
        {"a damaged line", cipher.encryptLine(QStringLiteral("line one")) + "\nnot base64 at all!!\n",
         {QStringLiteral("error: Failed to decrypt customer log.")}, true},
        {"an empty file", QByteArray(), {QStringLiteral("error: Failed to decrypt customer log.")}, true},
        {"cancelled picker", std::nullopt, {}, false},
    };
    // A new fixture for each case gives a new downloads folder, so a file saved by the good case
    // cannot be mistaken for a leftover of a later one.
    for (const auto &c : cases) {
        Fixture f;
        testing::NotificationRecorder recorder(f.notifications);
        testing::LogCapture logs;
        // The input lies in a subfolder while the result is expected in the downloads folder
        // itself: in/customer.log becomes customer_DECRYPTED.log. This shows that the output does
        // not simply land beside the input.
        const QString input = f.downloads.filePath(QStringLiteral("in/customer.log"));
        QDir().mkpath(QFileInfo(input).path());
        // For the cancelled case no file is written and the picker's answer stays empty. An empty
        // QByteArray is still content, so that case does write a file, of zero bytes.
        if (c.content) {
            QFile file(input);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.content);
            f.picker->answer = input;
        }
        DeveloperWindowModel window(f.services());
        window.decryptCustomerLog();
        // The work may go on after decryptCustomerLog() returns, so the checks wait until the
        // window says it is done.
        ASSERT_TRUE(waitUntil([&] { return !window.decrypting(); })) << c.name;
        QStringList expected;
        // The folder is known only once the fixture exists, so it is filled in here. Texts without
        // a placeholder are left alone, because arg() would warn about them.
        for (const QString &n : c.notifications)
            expected << (n.contains(QStringLiteral("%1")) ? n.arg(f.downloads.path()) : n);
        EXPECT_EQ(recorder.drain(), expected) << c.name;
        // Exactly one question is expected, also when the picker is cancelled.
        EXPECT_EQ(f.picker->asked, QStringList{QStringLiteral("Select encrypted customer log txt,log")}) << c.name;
        const QStringList severe = logs.messages(QStringLiteral("DevWindow")).filter(QStringLiteral("SEVERE"));
        EXPECT_EQ(severe, c.severe ? QStringList{QStringLiteral("SEVERE Failed to decrypt customer log: ") + input} : QStringList())
            << c.name;
        // A damaged log leaves nothing half-written behind.
        EXPECT_EQ(QFile::exists(f.downloads.filePath(QStringLiteral("customer_DECRYPTED.log"))), !c.severe && c.content) << c.name;
    }
}

TEST(DeveloperWindow, ClearingTheFirmwareCache)
{
    testing::ensureCoreApplication();
    // A real cache folder, and one that refuses to go (removal cannot be made to fail for root).
    QTemporaryDir root;
    const QString cacheRoot = root.filePath(QStringLiteral("fw_cache"));
    // Nested folders and a file make the clearing remove a real tree and not just an empty folder.
    QDir().mkpath(cacheRoot + QStringLiteral("/gimbal/pkg"));
    QFile(cacheRoot + QStringLiteral("/gimbal/pkg/fw.bin")).open(QIODevice::WriteOnly);
    releases::S3ReleaseRepository repository(QUrl(QStringLiteral("https://127.0.0.1:9/")), cacheRoot);
    // A root that is a link to someone's folder: refused, and nothing there is deleted.
    QTemporaryDir elsewhere;
    // Stands for a file outside the cache. It is checked after the loop to show that clearing did
    // not follow the link.
    QFile(elsewhere.filePath(QStringLiteral("keep.txt"))).open(QIODevice::WriteOnly);
    const QString linkedRoot = root.filePath(QStringLiteral("linked_cache"));
    QFile::link(elsewhere.path(), linkedRoot);
    releases::S3ReleaseRepository linked(QUrl(QStringLiteral("https://127.0.0.1:9/")), linkedRoot);
    const struct {
        const char *name;
        std::function<void()> clear;
        QString notification;
        bool severe;
    } cases[] = {
        {"a real cache", [&] { repository.clearCache(); }, QStringLiteral("info: Firmware cache cleared."), false},
        {"a cache that cannot be cleared", [] { throw hv::Error(QStringLiteral("Cannot delete the firmware cache")); },
         QStringLiteral("error: Failed to clear firmware cache."), true},
        {"a root that is a link", [&] { linked.clearCache(); }, QStringLiteral("error: Failed to clear firmware cache."), true},
    };
    for (const auto &c : cases) {
        Fixture f;
        // Replaces the do-nothing default. An exception thrown by this function must end as an
        // error notification and a SEVERE record, and must not reach the test.
        f.clearCache = c.clear;
        testing::NotificationRecorder recorder(f.notifications);
        testing::LogCapture logs;
        DeveloperWindowModel window(f.services());
        window.clearFirmwareCache();
        // Already false when the call returns, so this test needs no waiting.
        EXPECT_FALSE(window.clearing()) << c.name;
        EXPECT_EQ(recorder.drain(), QStringList{c.notification}) << c.name;
        // Compares in both directions: the record must be there for a failure and must be missing
        // for a success.
        EXPECT_EQ(logs.messages(QStringLiteral("DevWindow")).contains(QStringLiteral("SEVERE Failed to clear firmware cache.")), c.severe)
            << c.name;
    }
    // Checked after the loop, once each case has run: the real cache root itself is gone, while
    // the link and the file behind it are still there.
    EXPECT_FALSE(QDir(cacheRoot).exists());
    EXPECT_TRUE(QFileInfo(linkedRoot).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("keep.txt"))));
}

TEST(DeveloperWindow, DownloadLogPostsWhereItWentOrThatItFailed)
{
    testing::ensureCoreApplication();
    Fixture f;
    testing::NotificationRecorder recorder(f.notifications);
    // The setting belongs to the shared service, so it is switched back at the end of the test.
    LoggingService::instance().setPlainTextExport(true);
    DeveloperWindowModel window(f.services());
    window.downloadLog();
    const QStringList seen = recorder.drain();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.first().startsWith(QStringLiteral("info: Downloaded log to ") + f.downloads.path())) << seen.first().toStdString();

    // Answers that there is no downloads folder, which leads to the error notification. The
    // fixture's destructor later replaces it with the system folder.
    class NoFolder : public services::DownloadsFolder {
        std::optional<QString> path() const override { return std::nullopt; }
    };
    LoggingService::instance().setDownloadsFolder(std::make_shared<NoFolder>());
    testing::NotificationRecorder again(f.notifications);
    window.downloadLog();
    EXPECT_EQ(again.drain(), QStringList{QStringLiteral("error: Failed to save log file.")});
    LoggingService::instance().setPlainTextExport(false);
}

TEST(DeveloperPanel, EveryToggleAsksForInternalModeAndTheWindowLivesOnlyWhileOpen)
{
    testing::ensureCoreApplication();
    Fixture f;
    // The host asks through the lambda, so changing this variable switches internal mode for the
    // later calls.
    bool internal = false;
    DeveloperPanelHost host([&] { return internal; }, f.services());
    EXPECT_FALSE(host.handleVisible());
    host.toggle();
    EXPECT_FALSE(host.isOpen()) << "outside internal mode the panel cannot open";
    internal = true;
    EXPECT_TRUE(host.handleVisible());
    host.toggle();
    ASSERT_TRUE(host.isOpen());
    // The handle is for opening the panel: it shows in internal mode while the panel is closed and
    // goes away while it is open.
    EXPECT_FALSE(host.handleVisible());
    // A QPointer becomes null when its object is deleted, so it can tell that the model is really
    // gone and not just hidden. The check below waits, because the deletion need not happen inside
    // toggle().
    QPointer<DeveloperWindowModel> first = host.windowModel();
    host.toggle();
    EXPECT_FALSE(host.isOpen());
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); })) << "closing discards the window";
    host.toggle();
    ASSERT_TRUE(host.isOpen());
    internal = false;
    host.toggle();
    EXPECT_TRUE(host.isOpen()) << "leaving internal mode also stops the toggle";
}

TEST(DeveloperWindow, ShowOtaDialogIsOfferedOnlyWhileTheHookIsSet)
{
    testing::ensureCoreApplication();
    Fixture f;
    DeveloperWindowModel window(f.services());
    int previews = 0;
    // Only the address matters, as the key that marks who installed the hook; the value is not
    // used.
    const int owner = 0;
    EXPECT_FALSE(window.hookSet());
    DeveloperHook::install(&owner, [&] { ++previews; });
    EXPECT_TRUE(window.hookSet());
    window.showOtaDialog();
    EXPECT_EQ(previews, 1);
    // Must be called with the address used for install(). It also has to happen before the test
    // returns, since the callback refers to the local counter.
    DeveloperHook::removeIfOwner(&owner);
    EXPECT_FALSE(window.hookSet());
}

// Checks the colour of a line for both themes; the second argument of lineColour() is false for
// light and true for dark. The Info colours are partly transparent: an alpha of 222 out of 255 is
// about 87 percent, and 179 is about 70.
TEST(LogListModel, LineColoursFollowTheLevelAndTheTheme)
{
    const struct {
        LogLevel level;
        QColor light;
        QColor dark;
    } cases[] = {
        {LogLevel::Severe, QColor(0xD3, 0x2F, 0x2F), QColor(0xEF, 0x53, 0x50)},
        {LogLevel::Warning, QColor(0xEF, 0x6C, 0x00), QColor(0xFF, 0xA7, 0x26)},
        {LogLevel::Info, QColor(0, 0, 0, 222), QColor(255, 255, 255, 179)},
        {LogLevel::Fine, QColor(0x61, 0x61, 0x61), QColor(0x9E, 0x9E, 0x9E)},
        {LogLevel::Finest, QColor(0x61, 0x61, 0x61), QColor(0x9E, 0x9E, 0x9E)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LogListModel::lineColour(services::levelValue(c.level), false), c.light) << int(c.level);
        EXPECT_EQ(LogListModel::lineColour(services::levelValue(c.level), true), c.dark) << int(c.level);
    }
    // Values between the named levels fall to the level below.
    EXPECT_EQ(LogListModel::lineColour(999, false), LogListModel::lineColour(900, false));
    // Compares the two greys of the table with each other, not a result of lineColour(): their
    // lightness is 97 against 158.
    EXPECT_LT(QColor(0x61, 0x61, 0x61).lightness(), QColor(0x9E, 0x9E, 0x9E).lightness()) << "darker grey in light";
}

} // namespace
} // namespace hv::ui
