/*
 * Checks how a run record reaches a JSON Lines report file: what is written, who may read the
 * file, and when writing is refused. The tests build a sample record with one helper, append it
 * through a report object bound to a path, then read the file back with a second helper or look at
 * its mode bits. An empty optional from the writer means success, otherwise it holds the full
 * error text. Each test works in its own temporary folder, so no state passes between them except
 * the process umask, which one test changes and puts back.
 */
#include "cli/run_report.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using hv::cli::RunRecord;
using hv::cli::RunReportFile;

// Builds a sample record in which just the product and the result vary. The result also decides
// the exit code and the detail: "updated" gives 0 and a null detail, anything else gives 5 and an
// error text, so one helper covers both outcomes.
RunRecord record(const QString &product, const QString &result)
{
    RunRecord r;
    // UTC and a non-zero millisecond part make the expected text exact on any machine: 3, 4, 5,
    // 678 must come back as 03:04:05.678Z.
    r.started = QDateTime(QDate(2026, 12, 16), QTime(3, 4, 5, 678), Qt::UTC);
    r.product = product;
    r.productName = QStringLiteral("VORAN LT Gimbal");
    r.primaryPort = QStringLiteral("/dev/bench/vlt0/port0");
    r.ports = {r.primaryPort, QStringLiteral("/dev/bench/vlt0/port1")};
    r.release = QStringLiteral("demo");
    // The first module has all its fields. The second has no "after" version and no flash state,
    // which must become JSON null, and its "before" text carries a raw escape character to test
    // the quoting.
    r.modules = {{QStringLiteral("VLT_GCU_ID"), QStringLiteral("Gimbal Control Unit"), QStringLiteral("1.0.0"),
                  QStringLiteral("1.2.0"), QStringLiteral("done")},
                 {QStringLiteral("GPM_ID"), QStringLiteral("Gimbal Power Module"), QStringLiteral("1.2.0\x1b[2J"), std::nullopt,
                  std::nullopt}};
    r.result = result;
    r.exitCode = result == QLatin1String("updated") ? 0 : 5;
    r.detail = result == QLatin1String("updated") ? QString() : QStringLiteral("Gimbal Power Module: no acknowledgement");
    r.durationMs = 81234;
    return r;
}

// Parses the file line by line. The last line must end in a line break too, or the next append
// would run into it; splitting there leaves an empty last piece, which is skipped. A line that
// isn't complete JSON makes parse throw, which fails the test.
std::vector<nlohmann::json> linesOf(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    EXPECT_TRUE(all.endsWith('\n'));
    std::vector<nlohmann::json> lines;
    for (const QByteArray &line : all.split('\n'))
        if (!line.isEmpty())
            lines.push_back(nlohmann::json::parse(line.toStdString()));
    return lines;
}

// Each record is one line holding one JSON object with every field; later records go after it.
TEST(RunReportTest, EachRunIsOneObjectOnOneLineAppended)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.jsonl"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // A line from before the run: it must still be first afterwards, which shows that the file is
    // appended to, not truncated.
    existing.write("{\"kept\":true}\n");
    existing.close();

    const RunReportFile report(path);
    EXPECT_EQ(report.append(record(QStringLiteral("vlt"), QStringLiteral("updated"))), std::nullopt);
    EXPECT_EQ(report.append(record(QStringLiteral("voran"), QStringLiteral("failed"))), std::nullopt);

    const auto lines = linesOf(path);
    // One line that was there plus two appended records.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["kept"], true);
    const nlohmann::json &first = lines[1];
    EXPECT_EQ(first["time"], "2026-12-16T03:04:05.678Z");
    EXPECT_EQ(first["product"], "vlt");
    EXPECT_EQ(first["ports"].size(), 2u);
    EXPECT_EQ(first["release"], "demo");
    EXPECT_EQ(first["modules"][0]["before"], "1.0.0");
    EXPECT_EQ(first["modules"][0]["after"], "1.2.0");
    EXPECT_EQ(first["modules"][0]["flash"], "done");
    EXPECT_TRUE(first["modules"][1]["after"].is_null());
    EXPECT_EQ(first["modules"][1]["before"], "1.2.0\x1b[2J") << "kept, escaped inside the JSON text";
    EXPECT_EQ(first["result"], "updated");
    EXPECT_EQ(first["exitCode"], 0);
    EXPECT_TRUE(first["detail"].is_null());
    EXPECT_EQ(first["durationMs"], 81234);
    EXPECT_EQ(lines[2]["product"], "voran");
    EXPECT_EQ(lines[2]["result"], "failed");
    EXPECT_EQ(lines[2]["exitCode"], 5);
    // The bytes are read again without the JSON parser, because parsing turns the escaped form
    // back into the control character and would hide a raw one.
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains('\x1b')) << "no raw control character reaches the file";
}

// A new report file is the user's alone whatever the umask; one that others could read is made so.
TEST(RunReportTest, TheFileIsPrivate)
{
    QTemporaryDir dir;
    // With a umask of 0 nothing is masked off, so the 0600 expected below can come only from the
    // report code. The umask belongs to the whole process and has to be restored before the test
    // ends.
    const mode_t old = ::umask(0);
    const QString fresh = dir.filePath(QStringLiteral("fresh.jsonl"));
    // No record is appended to this path, yet its mode is read below, so check() itself must
    // create the file and create it private.
    EXPECT_EQ(RunReportFile(fresh).check(), std::nullopt);
    const QString shared = dir.filePath(QStringLiteral("shared.jsonl"));
    QFile file(shared);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ::chmod(QFile::encodeName(shared).constData(), 0666);
    EXPECT_EQ(RunReportFile(shared).append(record(QStringLiteral("vlt"), QStringLiteral("updated"))), std::nullopt);
    ::umask(old);
    for (const QString &path : {fresh, shared}) {
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask drops the file type bits and keeps the permission bits.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path.toStdString();
    }
}

// Where the record cannot go, the writer says why and nothing is written anywhere else; a later
// record still goes to a path that works again.
TEST(RunReportTest, AFileThatCannotBeWrittenIsReportedNotFollowed)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    QFile elsewhere(target);
    ASSERT_TRUE(elsewhere.open(QIODevice::WriteOnly));
    elsewhere.write("untouched\n");
    elsewhere.close();
    const QString link = dir.filePath(QStringLiteral("link.jsonl"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QDir().mkdir(folder);
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/report.jsonl"));
    // A folder reached through a link (another user's, perhaps): the file in it is not touched.
    const QString linkedFolder = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(dir.path(), linkedFolder));
    // A folder anyone may write, without the sticky bit that keeps others from swapping files.
    const QString open = dir.filePath(QStringLiteral("open"));
    // mkdir applies the umask, so the mode is set separately afterwards to get exactly 777.
    QDir().mkdir(open);
    ::chmod(QFile::encodeName(open).constData(), 0777);

    struct Case {
        QString path;
        QString reason;
    };
    // The first three reasons concern the path itself. The last two name the folder that was
    // refused, so their text is filled in with the folder and not with the report path.
    const std::vector<Case> cases = {
        {link, QStringLiteral("it is a symbolic link")},
        {folder, QStringLiteral("Is a directory")},
        {missing, QStringLiteral("No such file or directory")},
        {linkedFolder + QStringLiteral("/elsewhere"), QStringLiteral("Refusing %1: it is a symbolic link").arg(linkedFolder)},
        {open + QStringLiteral("/report.jsonl"), QStringLiteral("Refusing %1: group or others may write to it (mode 777)").arg(open)},
    };
    for (const Case &c : cases) {
        const auto error = RunReportFile(c.path).append(record(QStringLiteral("vlt"), QStringLiteral("updated")));
        ASSERT_TRUE(error.has_value()) << c.path.toStdString();
        EXPECT_EQ(*error, QStringLiteral("cannot write the report file %1: %2").arg(c.path, c.reason));
    }
    // Two of the cases lead to this one file, through link.jsonl and through linked/elsewhere, so
    // unchanged content shows that neither link was followed.
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("untouched\n"));

    // The same path succeeds once its folder exists. Exactly one line shows that the record
    // refused earlier was not kept and written later.
    QDir().mkpath(dir.filePath(QStringLiteral("no/such/folder")));
    EXPECT_EQ(RunReportFile(missing).append(record(QStringLiteral("vlt"), QStringLiteral("updated"))), std::nullopt);
    EXPECT_EQ(linesOf(missing).size(), 1u);
}

} // namespace
