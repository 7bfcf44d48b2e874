// Start-up of both run modes, seen from outside: the real executable in a private HOME.
#include "support/tool_runner.h"
#include "halvorine/build_settings.h"
#include "services/log_cipher.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>

using hv::testing::ToolRunner;

namespace {

const hv::services::LogCipher kCipher{QByteArray(hv::build::kLogKey)};
const QRegularExpression kRecordLine(
    QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} \[(FINEST|FINER|FINE|INFO|WARNING|SEVERE)\] [A-Za-z]+: .*)"),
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
    };
    const std::vector<Case> cases = {
        {"log folder cannot be created (command line)", {"help"}, "logs", {}, 1,
         "Error: the application cannot start: Unable to create log folder "},
#ifdef HALVORINE_TEST_DESKTOP
        {"log file cannot be created (desktop)", {}, "logs/app.log", {}, 1,
         "Error: the application cannot start: Unable to open log file "},
        {"malformed error-reporting address (desktop)", {}, {}, "not-a-dsn", 1,
         "Error: the desktop interface cannot start: "},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolRunner home;
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("HALVORINE_TEST_QUIT_AFTER_MS"), QStringLiteral("0"));
        if (!c.dsn.isEmpty())
            env.insert(QStringLiteral("HALVORINE_ERROR_REPORTING_DSN"), c.dsn);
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
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
