#include "services/error.h"
#include "services/log_clock.h"
#include "services/logger.h"
#include "services/logging_service.h"
#include "services/logging_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using hv::services::LogLevel;
using hv::services::Logger;
using hv::testing::LoggingFixture;

namespace {

const QRegularExpression kLineFormat(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} \[(FINEST|FINER|FINE|INFO|WARNING|SEVERE)\] \S+: )"));

class LoggingServiceTest : public LoggingFixture {
protected:
    QStringList fileLinesAfterStartup()
    {
        service().flush();
        QStringList lines = decryptedLines(service().logFilePath());
        // The start-up summary is one record of five lines.
        EXPECT_TRUE(!lines.isEmpty() && lines.first().contains(QStringLiteral("Logging initialized")));
        if (!lines.isEmpty())
            lines.removeFirst();
        return lines;
    }
};

TEST_F(LoggingServiceTest, InitialiseWritesTheSummaryInTheAppDataFolder)
{
    service().initialise();
    EXPECT_EQ(service().logFilePath(), dataDir() + QStringLiteral("/Halvorine/halvorine_update_tool/logs/app.log"));
    const QStringList lines = decryptedLines(service().logFilePath());
    ASSERT_EQ(lines.size(), 1);
    const QStringList summary = lines.first().split(QLatin1Char('\n'));
    ASSERT_EQ(summary.size(), 5);
    EXPECT_TRUE(kLineFormat.match(summary[0]).hasMatch()) << summary[0].toStdString();
    EXPECT_TRUE(summary[0].endsWith(QStringLiteral("[INFO] LoggingService: Logging initialized")));
    EXPECT_EQ(summary[1], QStringLiteral("  >Path: ") + service().logFilePath());
    EXPECT_EQ(summary[3], QStringLiteral("  >Encrypted: true"));
    EXPECT_EQ(summary[4], QStringLiteral("  >Log levels - Console: FINE, File: FINE, Sentry: INFO"));
}

TEST_F(LoggingServiceTest, SecondStartKeepsThePreviousLogAsOld)
{
    service().initialise();
    Logger(QStringLiteral("First")).info(QStringLiteral("first run"));
    const QString path = service().logFilePath();
    service().resetForTests();
    service().initialise();
    Logger(QStringLiteral("Second")).info(QStringLiteral("second run"));
    service().flush();
    const QStringList old = decryptedLines(path + QStringLiteral(".old"));
    const QStringList current = decryptedLines(path);
    ASSERT_EQ(old.size(), 2);
    EXPECT_TRUE(old[1].endsWith(QStringLiteral("First: first run")));
    ASSERT_EQ(current.size(), 2);
    EXPECT_TRUE(current[1].endsWith(QStringLiteral("Second: second run")));
}

TEST_F(LoggingServiceTest, LogFolderThatCannotBeCreatedLeavesTheRunWithoutALogFile)
{
    // A file where the data folder should be: the folder can never be made. The run goes on
    // without a log file and says so once.
    QDir().mkpath(dataDir() + QStringLiteral("/Halvorine"));
    QFile blocker(dataDir() + QStringLiteral("/Halvorine/halvorine_update_tool"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ::testing::internal::CaptureStderr();
    service().initialise();
    // Nothing is written anywhere, and logging does not crash.
    Logger(QStringLiteral("After")).severe(QStringLiteral("still alive"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: no log file is kept for this run: "), std::string::npos) << err;
    EXPECT_EQ(blocker.size(), 0);
    EXPECT_FALSE(QFileInfo(dataDir() + QStringLiteral("/Halvorine/halvorine_update_tool/logs")).exists());
}

TEST_F(LoggingServiceTest, SevereRecordDumpsTheLastTwoHundredDetailLines)
{
    service().initialise();
    const Logger log(QStringLiteral("Flasher"));
    for (int i = 0; i < 250; ++i)
        log.finer(QStringLiteral("detail %1").arg(i));
    log.severe(QStringLiteral("flash failed"), QStringLiteral("SapiTimeoutException: no ACK"));
    log.severe(QStringLiteral("second failure"));
    const QStringList lines = fileLinesAfterStartup();

    ASSERT_EQ(lines.size(), 1 + 1 + 200 + 1 + 1 + 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[SEVERE] Flasher: flash failed")));
    EXPECT_EQ(lines[1], hv::services::LoggingService::kDumpBegin);
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(kLineFormat.match(lines[2 + i]).hasMatch());
        ASSERT_TRUE(lines[2 + i].endsWith(QStringLiteral("[FINER] Flasher: detail %1").arg(50 + i))) << lines[2 + i].toStdString();
    }
    EXPECT_EQ(lines[202], hv::services::LoggingService::kDumpEnd);
    EXPECT_EQ(lines[203], QStringLiteral("Error: SapiTimeoutException: no ACK"));
    // The buffer was emptied by the first dump.
    EXPECT_TRUE(lines[204].endsWith(QStringLiteral("[SEVERE] Flasher: second failure")));
}

// As the command line runs (no record list): a deferred detail line waits unbuilt in the diagnostic
// buffer and the dump builds it, in its place among the other lines; lines the buffer drops are
// never built.
TEST_F(LoggingServiceTest, DeferredDetailIsBuiltOnlyByTheDump)
{
    service().initialise();
    service().setKeepRecords(false);
    const Logger log(QStringLiteral("L"));
    int built = 0;
    log.finer(QStringLiteral("eager one"));
    for (int i = 0; i < 210; ++i)
        log.deferred(LogLevel::Finest, [&built, i] {
            ++built;
            return QStringLiteral("lazy %1").arg(i);
        });
    log.finer(QStringLiteral("eager two"));
    EXPECT_EQ(built, 0);
    log.severe(QStringLiteral("failed"));
    // 212 detail lines, the last 200 kept: "eager one" and lazy 0 to 10 are gone.
    EXPECT_EQ(built, 199);
    const QStringList lines = fileLinesAfterStartup();
    ASSERT_EQ(lines.size(), 1 + 1 + 200 + 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[SEVERE] L: failed")));
    EXPECT_EQ(lines[1], hv::services::LoggingService::kDumpBegin);
    for (int i = 0; i < 199; ++i) {
        EXPECT_TRUE(kLineFormat.match(lines[2 + i]).hasMatch()) << lines[2 + i].toStdString();
        ASSERT_TRUE(lines[2 + i].endsWith(QStringLiteral("[FINEST] L: lazy %1").arg(11 + i))) << lines[2 + i].toStdString();
    }
    EXPECT_TRUE(lines[201].endsWith(QStringLiteral("[FINER] L: eager two")));
    EXPECT_EQ(lines[202], hv::services::LoggingService::kDumpEnd);
}

// Whatever reads a record at once (the record list, the file at its level) gets a deferred one
// built at once; with nothing that could ever read it, it is never built.
TEST_F(LoggingServiceTest, DeferredRecordIsBuiltAtOnceWhenSomethingReadsIt)
{
    const Logger log(QStringLiteral("L"));
    int built = 0;
    const auto message = [&built] {
        ++built;
        return QStringLiteral("shown");
    };
    service().setKeepRecords(false);
    log.deferred(LogLevel::Finest, message);
    EXPECT_EQ(built, 0) << "built with no file, list or console to read it";

    service().setKeepRecords(true);
    log.deferred(LogLevel::Finest, message);
    EXPECT_EQ(built, 1);
    ASSERT_FALSE(service().records().empty());
    EXPECT_EQ(service().records().back().message, QStringLiteral("shown"));
    EXPECT_EQ(service().records().back().level, LogLevel::Finest);

    service().initialise();
    service().setKeepRecords(false);
    log.deferred(LogLevel::Info, message);
    EXPECT_EQ(built, 2);
    const QStringList lines = fileLinesAfterStartup();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[INFO] L: shown")));
}

TEST_F(LoggingServiceTest, FileKeepsFineAndAboveAndDumpsTheRestOnSevere)
{
    service().initialise();
    const Logger log(QStringLiteral("L"));
    log.finest(QStringLiteral("finest"));
    log.fine(QStringLiteral("fine"));
    log.info(QStringLiteral("info"));
    log.warning(QStringLiteral("warning"), QStringLiteral("why"));
    log.severe(QStringLiteral("severe"));
    QStringList shown;
    for (const QString &line : fileLinesAfterStartup())
        shown << (kLineFormat.match(line).hasMatch() ? line.section(QStringLiteral("] "), 1) : line);
    EXPECT_EQ(shown, (QStringList{"L: fine", "L: info", "L: warning", "Error: why", "L: severe",
                                  hv::services::LoggingService::kDumpBegin, "L: finest",
                                  hv::services::LoggingService::kDumpEnd}))
        << shown.join(QLatin1Char('|')).toStdString();
}

// Records what reaches error reporting.
class RecordingSink : public hv::services::ErrorReportSink {
public:
    QStringList crumbs;
    QStringList exceptions;
    void addBreadcrumb(const QString &message, const QString &category, const QString &level) override
    {
        crumbs << category + QLatin1Char('/') + level + QLatin1Char('/') + message;
    }
    void captureException(const hv::services::LogRecord &record) override
    {
        exceptions << record.message + QLatin1Char('/') + record.error + QLatin1Char('/') + record.stackTrace;
    }
};

TEST_F(LoggingServiceTest, ErrorReportingGetsInfoAndAboveWithTheirLevels)
{
    service().initialise();
    auto sink = std::make_shared<RecordingSink>();
    service().setErrorReportSink(sink);
    const Logger log(QStringLiteral("Updator"));
    log.finer(QStringLiteral("finer"));
    log.fine(QStringLiteral("fine"));
    log.info(QStringLiteral("info"));
    log.warning(QStringLiteral("warning"));
    log.severe(QStringLiteral("severe"), QStringLiteral("E: boom"), QStringLiteral("frame 1\nframe 2"));
    EXPECT_EQ(sink->crumbs, (QStringList{"Updator/info/info", "Updator/warning/warning", "Updator/error/severe"}));
    EXPECT_EQ(sink->exceptions, (QStringList{"severe/E: boom/frame 1\nframe 2"}));
}

TEST_F(LoggingServiceTest, RecordStreamAndMemoryListSeeEveryRecord)
{
    service().initialise();
    QStringList streamed;
    auto connection = QObject::connect(&service(), &hv::services::LoggingService::recordLogged,
                                       [&](const hv::services::LogRecord &r) { streamed << r.message; });
    const Logger log(QStringLiteral("Dev"));
    log.finest(QStringLiteral("a"));
    log.info(QStringLiteral("b"));
    QObject::disconnect(connection);
    EXPECT_EQ(streamed, (QStringList{"a", "b"}));
    ASSERT_GE(service().records().size(), 2u);
    EXPECT_TRUE(service().plainLogText().endsWith(QStringLiteral("[FINEST] Dev: a\n") +
                                                  service().records().back().line()));

    // The command line keeps no list; the stream still carries every record.
    service().setKeepRecords(false);
    const size_t kept = service().records().size();
    log.info(QStringLiteral("c"));
    EXPECT_EQ(service().records().size(), kept);
}

TEST(LogClock, GivesTheLocalTimeOfNow)
{
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = hv::services::LogClock::now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(now.offsetFromUtc(), before.offsetFromUtc());
    EXPECT_LE(before.toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
    EXPECT_LE(now.toMSecsSinceEpoch(), after.toMSecsSinceEpoch());
    // The wall-clock time a log line shows is the local one.
    EXPECT_LE(std::abs(before.time().msecsTo(now.time())), 1000);
}

} // namespace
