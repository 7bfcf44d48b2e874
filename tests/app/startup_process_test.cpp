// Start-up of both run modes, seen from outside: the real executable in a private HOME.
#include "support/tool_runner.h"
#include "halvorine/build_settings.h"
#include "services/log_cipher.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using hv::testing::ToolRunner;

namespace {

const hv::services::LogCipher kCipher{QByteArray(hv::build::kLogKey)};
const QRegularExpression kRecordLine(
    QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} \[(FINEST|FINER|FINE|INFO|WARNING|SEVERE)\] [A-Za-z0-9]+: .*)"),
    QRegularExpression::DotMatchesEverythingOption);

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every line of the log, decrypted with the default key; fails the test on a line that is not a record.
QStringList decryptedLog(const QString &path)
{
    const QByteArray content = readAll(path);
    EXPECT_TRUE(content.endsWith('\n')) << path.toStdString();
    QStringList records;
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString plain = kCipher.decryptLine(line);
        EXPECT_TRUE(kRecordLine.match(plain).hasMatch()) << plain.toStdString();
        records << plain;
    }
    return records;
}

QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

TEST(Startup, CommandLineModeLogsAndOpensNoSettings)
{
    ToolRunner home;
    const auto first = home.runExact({QStringLiteral("help")});
    ASSERT_EQ(first.exitCode, 0);
    const QStringList records = decryptedLog(home.logFile());
    ASSERT_FALSE(records.isEmpty());
    EXPECT_TRUE(records.first().contains(QStringLiteral("[INFO] LoggingService: Logging initialized\n  >Path: ") +
                                         home.logFile()));
    for (const QString &record : records)
        EXPECT_FALSE(record.contains(QStringLiteral("Settings"))) << record.toStdString();
    EXPECT_EQ(filesUnder(home.configDir()), QStringList()) << "command-line mode touched the settings store";
    EXPECT_EQ(filesUnder(home.path() + QStringLiteral("/home")), QStringList());

    // The next start keeps this run's log as app.log.old.
    const QByteArray firstLog = readAll(home.logFile());
    ASSERT_EQ(home.runExact({QStringLiteral("--version")}).exitCode, 0);
    EXPECT_EQ(readAll(home.logFile() + QStringLiteral(".old")), firstLog);
    EXPECT_FALSE(decryptedLog(home.logFile()).isEmpty());

    // The logs are the user's alone, whatever the umask the tool was started with.
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    EXPECT_EQ(modeOf(home.logFile()), 0600);
    EXPECT_EQ(modeOf(home.logFile() + QStringLiteral(".old")), 0600);
    EXPECT_EQ(modeOf(QFileInfo(home.logFile()).path()), 0700);
    EXPECT_EQ(modeOf(home.appDataDir()), 0700);
}

#ifdef HALVORINE_TEST_DESKTOP
TEST(Startup, DesktopModeShowsTheWindowAndLoadsSettings)
{
    ToolRunner home;
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("HALVORINE_TEST_QUIT_AFTER_MS"), QStringLiteral("300"));
    // The update check after the first frame reads a local mirror whose manifest names this
    // version: nothing leaves the machine and nothing is logged as a failure.
    const QString mirror = home.path() + QStringLiteral("/mirror");
    QDir().mkpath(mirror + QStringLiteral("/desktop"));
    QFile manifest(mirror + QStringLiteral("/desktop/manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(QStringLiteral(R"({"schema_version": 1, "app_id": "com.halvorine.updatetool",)"
                                  R"( "platforms": {"windows": {"version": "%1", "url": "https://127.0.0.1/setup.exe"}}})")
                       .arg(QString::fromLatin1(hv::build::kAppVersion))
                       .toUtf8());
    manifest.close();
    // Signed with the test keys, as the default build requires.
    QProcess sign;
    sign.start(QStringLiteral("bash"), {qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/scripts/make_release_mirror"),
                                        QStringLiteral("--resign"), qEnvironmentVariable("HALVORINE_TEST_BIN_DIR"), mirror});
    ASSERT_TRUE(sign.waitForFinished(30000));
    ASSERT_EQ(sign.exitCode(), 0) << sign.readAllStandardError().toStdString();
    env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), QUrl::fromLocalFile(mirror + QLatin1Char('/')).toString());
    // A preference from an earlier run is read at start.
    QDir().mkpath(home.configDir() + QStringLiteral("/Halvorine"));
    QFile store(home.configDir() + QStringLiteral("/Halvorine/halvorine_update_tool.conf"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write("[General]\nthemePreference=dark\n");
    store.close();

    const auto run = home.runExact({}, env);
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QByteArray()) << "desktop mode printed command-line output";

    const QString log = decryptedLog(home.logFile()).join(QLatin1Char('\n'));
    const qsizetype logging = log.indexOf(QStringLiteral("LoggingService: Logging initialized"));
    const qsizetype settings = log.indexOf(QStringLiteral("Settings: Settings initialized"));
    const qsizetype window = log.indexOf(QStringLiteral("App: Desktop interface started: Halvorine Update Tool"));
    EXPECT_EQ(logging, 20) << log.toStdString(); // the very first record, after time and level
    EXPECT_GT(settings, logging);
    EXPECT_GT(window, settings) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Settings:   themePreference = dark")));
    EXPECT_FALSE(log.contains(QStringLiteral("AppCrash"))) << log.toStdString();
}
#endif

TEST(Startup, StartFailuresEndWithAClearMessage)
{
    struct Case {
        const char *name;
        QStringList args;
        QString blockLogFolder; // a file where the log folder should be
        QString dsn;
        int exitCode;
        QString errStart;
        bool noDisplay = false;
    };
    const std::vector<Case> cases = {
#ifdef HALVORINE_TEST_DESKTOP
        {"malformed error-reporting address (desktop)", {}, {}, "not-a-dsn", 1,
         "Error: the desktop interface cannot start: "},
        // Qt would abort (exit 134) for want of a display.
        {"no display (desktop)", {}, {}, {}, 1,
         "Error: no display for the desktop interface (neither DISPLAY nor WAYLAND_DISPLAY is set).", true},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolRunner home;
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("HALVORINE_TEST_QUIT_AFTER_MS"), QStringLiteral("0"));
        if (!c.dsn.isEmpty())
            env.insert(QStringLiteral("HALVORINE_ERROR_REPORTING_DSN"), c.dsn);
        if (c.noDisplay) {
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
        }
        if (!c.blockLogFolder.isEmpty()) {
            const QString blocker = home.appDataDir() + QLatin1Char('/') + c.blockLogFolder;
            QDir().mkpath(QFileInfo(blocker).absolutePath());
            // A link into a missing folder cannot be opened as the log file; a file cannot hold
            // the log folder. (Tests may run as root, so permissions would not stop it.)
            if (c.blockLogFolder.endsWith(QStringLiteral(".log")))
                QFile::link(home.path() + QStringLiteral("/missing/app.log"), blocker);
            else
                QFile(blocker).open(QIODevice::WriteOnly);
        }
        const auto run = home.runExact(c.args, env);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode);
        const QStringList errLines = QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                         .filter(QStringLiteral("Error"));
        ASSERT_EQ(errLines.size(), 1) << run.err.toStdString();
        EXPECT_TRUE(errLines.first().startsWith(c.errStart)) << errLines.first().toStdString();
        EXPECT_EQ(run.out, QByteArray());
        if (c.noDisplay) {
            EXPECT_TRUE(run.err.contains("see \"halvorine_update_tool --help\"")) << run.err.toStdString();
        }
    }
}

// Log folders another user (or a misset XDG_DATA_HOME) prepared: the tool never writes or
// changes the mode of anything through them, never hangs on a FIFO, and goes on without a log
// file when it cannot keep one safely, saying so once.
TEST(Startup, LogFoldersAnotherUserPreparedAreNeverWrittenThrough)
{
    const bool root = ::geteuid() == 0;
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    const auto ownerOf = [](const QString &path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_uid) : -1;
    };
    struct Case {
        const char *name;
        bool needsRoot;
        std::function<void(const ToolRunner &, const QString &elsewhere)> plant;
        QString warning; // what the one warning line holds; empty: a log is kept, no warning
    };
    const std::vector<Case> cases = {
        {"the log folder is a link to another folder", false,
         [](const ToolRunner &home, const QString &elsewhere) {
             QFile::link(elsewhere, home.appDataDir() + QStringLiteral("/logs"));
         },
         QStringLiteral("/logs: it is a symbolic link")},
        {"the log folder is a file", false,
         [](const ToolRunner &home, const QString &) { QFile(home.appDataDir() + QStringLiteral("/logs")).open(QIODevice::WriteOnly); },
         QStringLiteral("Cannot open the folder")},
        {"app.log is a dangling link", false,
         [](const ToolRunner &home, const QString &elsewhere) {
             QDir().mkpath(home.appDataDir() + QStringLiteral("/logs"));
             QFile::link(elsewhere + QStringLiteral("/made.log"), home.logFile());
         },
         {}},
        {"app.log is a FIFO", false,
         [](const ToolRunner &home, const QString &) {
             QDir().mkpath(home.appDataDir() + QStringLiteral("/logs"));
             ::mkfifo(QFile::encodeName(home.logFile()).constData(), 0666);
         },
         {}},
        {"the data folder belongs to another user", true,
         [](const ToolRunner &home, const QString &) {
             ::chmod(QFile::encodeName(home.appDataDir()).constData(), 0755);
             ::chown(QFile::encodeName(home.appDataDir()).constData(), 65534, 65534);
         },
         QStringLiteral("it belongs to another user (uid 65534)")},
        {"the log folder belongs to another user and is open to all", true,
         [](const ToolRunner &home, const QString &) {
             const QString logs = home.appDataDir() + QStringLiteral("/logs");
             QDir().mkpath(logs);
             ::chown(QFile::encodeName(logs).constData(), 65534, 65534);
             ::chmod(QFile::encodeName(logs).constData(), 0777);
         },
         QStringLiteral("it belongs to another user (uid 65534)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue; // giving a folder away takes root (CI runs as root)
        ToolRunner home;
        QDir().mkpath(home.appDataDir());
        // The folder a link leads to, as another user would leave it.
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere);
        ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
        if (root)
            ::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534);
        c.plant(home, elsewhere);
        const int dataMode = modeOf(home.appDataDir()), dataOwner = ownerOf(home.appDataDir());
        const int logsMode = modeOf(home.appDataDir() + QStringLiteral("/logs"));

        const auto run = home.runExact({QStringLiteral("--version")}, home.environment(), {}, 10000);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList warnings = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (c.warning.isEmpty()) {
            EXPECT_EQ(warnings, QStringList()) << run.err.toStdString();
            EXPECT_FALSE(decryptedLog(home.logFile()).isEmpty());
            EXPECT_EQ(modeOf(home.logFile()), 0600);
        } else {
            ASSERT_EQ(warnings.size(), 1) << run.err.toStdString();
            EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("Warning: no log file is kept for this run: ")))
                << warnings.first().toStdString();
            EXPECT_TRUE(warnings.first().contains(c.warning)) << warnings.first().toStdString();
        }
        // Nothing was made or changed through a link or in another user's folder.
        EXPECT_EQ(filesUnder(elsewhere), QStringList());
        EXPECT_EQ(modeOf(elsewhere), 0755);
        // Another user's folder keeps its owner and mode; the user's own may be made private.
        if (dataOwner != int(::geteuid())) {
            EXPECT_EQ(modeOf(home.appDataDir()), dataMode);
            EXPECT_EQ(ownerOf(home.appDataDir()), dataOwner);
        }
        if (c.needsRoot && ownerOf(home.appDataDir() + QStringLiteral("/logs")) == 65534) {
            EXPECT_EQ(modeOf(home.appDataDir() + QStringLiteral("/logs")), logsMode);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
