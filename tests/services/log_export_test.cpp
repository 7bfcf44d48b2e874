// Saving this run's log and decrypting a customer's log, into a Downloads folder of the test's own.
#include "services/error.h"
#include "services/log_exporter.h"
#include "services/logger.h"
#include "services/logging_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using hv::services::DownloadsFolder;
using hv::services::Logger;
using hv::testing::LoggingFixture;

namespace {

class FixedDownloads : public DownloadsFolder {
public:
    explicit FixedDownloads(std::optional<QString> path) : m_path(std::move(path)) {}
    std::optional<QString> path() const override { return m_path; }

private:
    std::optional<QString> m_path;
};

class LogExportTest : public LoggingFixture {
protected:
    void SetUp() override
    {
        LoggingFixture::SetUp();
        QDir().mkpath(downloads());
        service().setDownloadsFolder(std::make_shared<FixedDownloads>(downloads()));
    }
    QString downloads() const { return root() + QStringLiteral("/Downloads"); }
    QStringList downloadedFiles() const { return QDir(downloads()).entryList(QDir::Files); }

    QString writeFile(const QString &name, const QByteArray &content) const
    {
        const QString path = root() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    static QByteArray encrypted(const QString &line) { return service().cipher().encryptLine(line); }
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    static QString errorOf(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const hv::Error &e) {
            return e.text();
        }
        return QStringLiteral("(no error)");
    }
};

TEST_F(LogExportTest, CustomerExportIsAByteCopyOfThisRunsEncryptedLog)
{
    service().initialise();
    Logger(QStringLiteral("X")).info(QStringLiteral("written just before the export"));
    const QString saved = service().saveLog();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^hv-upd-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$)"))
                    .match(QFileInfo(saved).fileName())
                    .hasMatch())
        << saved.toStdString();
    EXPECT_EQ(QFileInfo(saved).absolutePath(), downloads());
    // The last line before the export made it into the copy: the writer was flushed.
    EXPECT_EQ(readAll(saved), readAll(service().logFilePath()));
    EXPECT_TRUE(decryptedLines(saved).last().endsWith(QStringLiteral("written just before the export")));
}

TEST_F(LogExportTest, InternalExportIsThePlainTextOfEveryRecord)
{
    service().initialise();
    service().setPlainTextExport(true);
    Logger(QStringLiteral("X")).finest(QStringLiteral("finest detail too"));
    const QString saved = service().saveLog();
    EXPECT_EQ(QString::fromUtf8(readAll(saved)), service().plainLogText());
    EXPECT_TRUE(service().plainLogText().endsWith(QStringLiteral("[FINEST] X: finest detail too")));
}

// A record with an error is two lines wherever it is shown: the console echo, the in-memory
// plain text, the internal export, the encrypted file and the diagnostic dump agree.
TEST_F(LogExportTest, ErrorLinesAppearInEveryRendering)
{
    service().initialise();
    service().setPlainTextExport(true);
    service().setConsoleEcho(true);
    service().setConsoleLevel(hv::services::LogLevel::Finest);
    const qsizetype before = service().plainLogText().split(QLatin1Char('\n')).size();

    ::testing::internal::CaptureStdout();
    const Logger log(QStringLiteral("Flasher"));
    log.finer(QStringLiteral("probe"));
    log.log(hv::services::LogLevel::Finer, QStringLiteral("probe failed"), QStringLiteral("Exception: timed out"));
    log.warning(QStringLiteral("retrying"), QStringLiteral("SapiCrcException: bad CRC (Cmd: 0x7)"));
    log.info(QStringLiteral("no error here"));
    log.severe(QStringLiteral("flash failed"), QStringLiteral("Exception: Empty HEX file"));
    const QString console = QString::fromUtf8(::testing::internal::GetCapturedStdout());
    service().setConsoleEcho(false);

    // Times differ per record; compare what follows them.
    const auto untimed = [](const QStringList &lines) {
        static const QRegularExpression time(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} )"));
        QStringList out;
        for (QString line : lines)
            out << line.remove(time);
        return out;
    };
    const QStringList shown = {
        "[FINER] Flasher: probe",
        "[FINER] Flasher: probe failed",
        "Error: Exception: timed out",
        "[WARNING] Flasher: retrying",
        "Error: SapiCrcException: bad CRC (Cmd: 0x7)",
        "[INFO] Flasher: no error here",
        "[SEVERE] Flasher: flash failed",
        "Error: Exception: Empty HEX file",
    };
    EXPECT_EQ(untimed(console.split(QLatin1Char('\n'), Qt::SkipEmptyParts)), shown);
    EXPECT_EQ(untimed(service().plainLogText().split(QLatin1Char('\n')).mid(before)), shown);
    EXPECT_EQ(untimed(QString::fromUtf8(readAll(service().saveLog())).split(QLatin1Char('\n')).mid(before)), shown);

    // The file keeps FINE and above as they come, and the FINER lines (with their error line)
    // in the dump that the severe record brings, before the severe record's own error line.
    EXPECT_EQ(untimed(decryptedLines(service().logFilePath()).mid(1)),
              (QStringList{"[WARNING] Flasher: retrying", "Error: SapiCrcException: bad CRC (Cmd: 0x7)",
                           "[INFO] Flasher: no error here", "[SEVERE] Flasher: flash failed",
                           hv::services::LoggingService::kDumpBegin, "[FINER] Flasher: probe",
                           "[FINER] Flasher: probe failed", "Error: Exception: timed out",
                           hv::services::LoggingService::kDumpEnd, "Error: Exception: Empty HEX file"}));
}

TEST_F(LogExportTest, ExportFailuresAreStateErrors)
{
    EXPECT_EQ(errorOf([] { service().saveLog(); }), QStringLiteral("StateError: Log file not found."));
    service().setDownloadsFolder(std::make_shared<FixedDownloads>(std::nullopt));
    EXPECT_EQ(errorOf([] { service().saveLog(); }), QStringLiteral("StateError: Could not locate Downloads folder."));
    EXPECT_EQ(errorOf([this] { service().decryptCustomerLog(writeFile(QStringLiteral("c.log"), encrypted("x"))); }),
              QStringLiteral("StateError: Could not locate Downloads folder."));
}

TEST_F(LogExportTest, DecryptWritesOneLinePerInputLineNextToTheExports)
{
    struct Case {
        QString input;
        QString output;
    };
    const std::vector<Case> names = {
        {"customer.log", "customer_DECRYPTED.log"},
        {"customer", "customer_DECRYPTED.txt"},
        {"hv-upd-2025-03-27_14-05-09.txt", "hv-upd-2025-03-27_14-05-09_DECRYPTED.txt"},
        {"archive.2025.log", "archive.2025_DECRYPTED.log"},
    };
    // Blank and white-space-only lines, CRLF endings, no final terminator.
    const QByteArray content = encrypted("first") + "\r\n\n   \n  " + encrypted("Größe ✓") + "  \n" + encrypted("last");
    for (const Case &c : names) {
        SCOPED_TRACE(c.input.toStdString());
        const QString output = service().decryptCustomerLog(writeFile(c.input, content));
        EXPECT_EQ(output, downloads() + QLatin1Char('/') + c.output);
        EXPECT_EQ(QString::fromUtf8(readAll(output)), QStringLiteral("first\n\n\nGröße ✓\nlast\n"));
    }
}

TEST_F(LogExportTest, DecryptOfARealLogFileGivesItsPlainLines)
{
    service().initialise();
    Logger(QStringLiteral("Y")).info(QStringLiteral("hello"));
    service().flush();
    const QString copy = writeFile(QStringLiteral("customer.log"), readAll(service().logFilePath()));
    const QString output = service().decryptCustomerLog(copy);
    const QStringList lines = QString::fromUtf8(readAll(output)).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Logging initialized")));
    EXPECT_TRUE(lines.at(lines.size() - 2).endsWith(QStringLiteral("[INFO] Y: hello")));
}

TEST_F(LogExportTest, DamagedOrMissingInputWritesNothing)
{
    const QByteArray good = encrypted("good line");
    struct Case {
        const char *name;
        QByteArray content;
        QString error;
    };
    const std::vector<Case> cases = {
        {"damaged last line", good + "\n" + good + "\n" + good.left(20) + "\n",
         "Line 3 of customer.log cannot be decrypted: "},
        {"not Base64", good + "\nhello world\n", "Line 2 of customer.log cannot be decrypted: "},
        {"plain text log", "12:00:00.000 [INFO] X: y\n", "Line 1 of customer.log cannot be decrypted: "},
        {"empty file", "", "StateError: Selected log file is empty."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = writeFile(QStringLiteral("customer.log"), c.content);
        EXPECT_TRUE(errorOf([&] { service().decryptCustomerLog(input); }).startsWith(c.error))
            << errorOf([&] { service().decryptCustomerLog(input); }).toStdString();
        EXPECT_EQ(downloadedFiles(), QStringList()) << "an output file was left behind";
    }
    EXPECT_EQ(errorOf([this] { service().decryptCustomerLog(root() + QStringLiteral("/missing.log")); }),
              QStringLiteral("StateError: Selected log file not found."));
}

TEST_F(LogExportTest, DamagedInputLeavesAnEarlierOutputUntouched)
{
    const QString input = writeFile(QStringLiteral("customer.log"), encrypted("v1") + "\n");
    const QString output = service().decryptCustomerLog(input);
    writeFile(QStringLiteral("customer.log"), encrypted("v2") + "\n!!!\n");
    EXPECT_NE(errorOf([&] { service().decryptCustomerLog(input); }), QStringLiteral("(no error)"));
    EXPECT_EQ(readAll(output), QByteArray("v1\n"));
}

} // namespace
