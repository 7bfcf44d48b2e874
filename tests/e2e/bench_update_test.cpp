// The service bench of the real halvorine_update_tool against halvorine_devsim playing several
// products, each in a links folder of its own, and a file:// release mirror: `update --all`
// (products side by side, one failing beside one that succeeds, Ctrl-C, a dry run and a plan
// declined at the terminal), `update --watch` (plugged in, unplugged, plugged in again, a second
// product meanwhile) and the report file.
#include "support/demo_mirror.h"
#include "support/devsim_process.h"
#include "support/tool_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using namespace std::chrono_literals;

QList<QJsonObject> jsonLines(const QString &text)
{
    QList<QJsonObject> objects;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        EXPECT_TRUE(doc.isObject()) << "not one JSON object: " << line.toStdString();
        objects << doc.object();
    }
    return objects;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds patience)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < patience.count())
        QThread::msleep(50);
    return done();
}

class BenchUpdate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DemoMirror::instance().error.isEmpty()) << DemoMirror::instance().error.toStdString(); }

    QString links() const { return m_dir.filePath(QStringLiteral("links")); }
    QString control() const { return m_dir.filePath(QStringLiteral("control")); }
    QString report() const { return m_dir.filePath(QStringLiteral("bench.jsonl")); }
    QStringList simArguments(const QStringList &products) const
    {
        QStringList args{QStringLiteral("--links"), links(), QStringLiteral("--control"), control()};
        for (const QString &product : products)
            args << QStringLiteral("--product") << product;
        return args;
    }
    void command(const QByteArray &line) const
    {
        QFile fifo(control());
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write(line + '\n');
    }
    ToolRunner &runner()
    {
        m_runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
        return m_runner;
    }
    static void expectClean(const CommandResult &r)
    {
        EXPECT_FALSE(r.crashedOrTimedOut) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(' ').toStdString();
        EXPECT_TRUE(r.portsLeftExclusive.isEmpty()) << r.portsLeftExclusive.join(' ').toStdString();
    }
    // The report file's records: every line one valid object.
    QList<QJsonObject> records() const { return jsonLines(readFile(report())); }

    QTemporaryDir m_dir;
    ToolRunner m_runner;
};

// Four products side by side in one run: every planned module of each is read back at the
// release's version, every JSON event names its product and primary port, the summary lists each
// product, and the report file holds one valid record per product.
TEST_F(BenchUpdate, AllUpdatesEveryProductSideBySide)
{
    DevSim sim(simArguments({"vlt", "vlt", "voran", "vrn_controller"}));
    ASSERT_EQ(sim.ports(), QStringList{links()}) << sim.error().toStdString();
    const CommandResult r = runner().run({"update", "--all", "--yes", "--json", "--report", report()}, sim.ports(), 240s);
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();

    const QStringList keys{"vlt0", "vlt1", "voran0", "vrn_controller0"};
    QMap<QString, QJsonObject> lastModules; // per primary port: the table read back after the restart
    QJsonObject summary;
    // Every object says when it was written: ISO 8601 in UTC with milliseconds.
    static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    for (const QJsonObject &o : jsonLines(r.out)) {
        const QString event = o.value("event").toString();
        EXPECT_TRUE(iso.match(o.value("timestamp").toString()).hasMatch()) << QJsonDocument(o).toJson().toStdString();
        if (event == QLatin1String("benchSummary")) {
            summary = o;
            continue;
        }
        if (event == QLatin1String("scan") || event == QLatin1String("benchPlan"))
            continue;
        ASSERT_TRUE(o.contains("product") && o.contains("port")) << QJsonDocument(o).toJson().toStdString();
        if (event == QLatin1String("modules"))
            lastModules[o.value("port").toString()] = o;
    }
    ASSERT_EQ(lastModules.size(), 4) << r.out.toStdString();
    for (auto it = lastModules.cbegin(); it != lastModules.cend(); ++it) {
        EXPECT_TRUE(keys.contains(it.key().section('/', -2, -2))) << it.key().toStdString();
        for (const QJsonValue &v : it.value().value("modules").toArray()) {
            const QJsonObject m = v.toObject();
            if (!m.value("available").isNull() && !m.value("current").isNull()) {
                EXPECT_EQ(m.value("current"), m.value("available")) << it.key().toStdString() << " " << m.value("id").toString().toStdString();
            }
        }
    }
    EXPECT_EQ(summary.value("exitCode").toInt(-1), 0);
    ASSERT_EQ(summary.value("products").toArray().size(), 4) << r.out.toStdString();
    for (const QJsonValue &v : summary.value("products").toArray())
        EXPECT_EQ(v.toObject().value("result").toString(), QStringLiteral("updated"));

    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 4);
    QStringList products;
    for (const QJsonObject &rec : recs) {
        products << rec.value("product").toString();
        EXPECT_EQ(rec.value("result").toString(), QStringLiteral("updated"));
        EXPECT_EQ(rec.value("release").toString(), QStringLiteral("demo"));
        EXPECT_EQ(rec.value("ports").toArray().size(), 2);
        EXPECT_GT(rec.value("durationMs").toInt(), 0);
        for (const QJsonValue &m : rec.value("modules").toArray())
            if (m.toObject().value("flash").toString() == QLatin1String("done")) {
                EXPECT_FALSE(m.toObject().value("after").isNull());
            }
    }
    products.sort();
    EXPECT_EQ(products, (QStringList{"vlt", "vlt", "voran", "vrn_controller"}));
    EXPECT_EQ(QFile(report()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
}

// A product whose control unit fails every attempt fails alone: the other is updated and read
// back, the summary says which failed, and the exit code is the failed product's. (Only the
// control units are updated, in advanced mode, to keep the test short.)
TEST_F(BenchUpdate, AFailingProductLeavesTheOtherUntouched)
{
    QStringList args = simArguments({"vlt", "vlt"});
    args << "--fault" << "0:failFlashes=4";
    DevSim sim(args);
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = runner().run({"update", "--all", "--yes", "--advanced", "-t", "25", "--report", report()}, sim.ports(), 240s);
    expectClean(r);
    EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
    const QString vlt0 = links() + QStringLiteral("/vlt0/port0");
    const QString vlt1 = links() + QStringLiteral("/vlt1/port0");
    EXPECT_TRUE(r.out.contains(QStringLiteral("VORAN LT Gimbal on %1: failed").arg(vlt0))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("VORAN LT Gimbal on %1: updated").arg(vlt1))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 product(s): 1 updated, 0 up to date, 1 failed, 0 aborted."))) << r.out.toStdString();
    // Every line of a product's run names the product and its primary port.
    EXPECT_TRUE(r.out.contains(QStringLiteral("vlt %1: 0 succeeded, 1 failed, 0 aborted.").arg(vlt0))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("vlt %1: 1 succeeded, 0 failed, 0 aborted.").arg(vlt1))) << r.out.toStdString();
    EXPECT_EQ(sim.waitForLines(2, QStringLiteral("activated target=25")).size(), 1) << sim.log(2).toStdString();
    EXPECT_EQ(sim.logLines(0, QStringLiteral("made to fail")).size(), 4) << sim.log(0).toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("vlt %1: Error: Gimbal Control Unit failed at the start after 4 attempts: ").arg(vlt0))) << r.err.toStdString();
    EXPECT_TRUE(sim.logLines(2, QStringLiteral("made to fail")).isEmpty());
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 2);
    QStringList results;
    for (const QJsonObject &rec : recs)
        results << rec.value("primaryPort").toString() + "=" + rec.value("result").toString();
    results.sort();
    EXPECT_EQ(results, (QStringList{vlt0 + "=failed", vlt1 + "=updated"}));
    // The failed product's record and summary line name the module and the cause; the summary
    // ends with what to do next. The product that succeeded has no detail.
    const QString failure = QStringLiteral("Gimbal Control Unit failed at the start after 4 attempts: the module could not write its flash memory (module status 10).");
    for (const QJsonObject &rec : recs) {
        if (rec.value("result").toString() == QLatin1String("failed")) {
            EXPECT_TRUE(rec.value("detail").toString() == failure) << QJsonDocument(rec).toJson().toStdString();
        } else {
            EXPECT_TRUE(rec.value("detail").isNull()) << QJsonDocument(rec).toJson().toStdString();
        }
    }
    EXPECT_TRUE(r.out.contains(QStringLiteral("VORAN LT Gimbal on %1: failed (exit 5): %2").arg(vlt0, failure))) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("1 failed, 0 aborted.\nTo retry, run the same command again.\n"))) << r.out.toStdString();
    // Said once, when it happened: not again when the product's run ended.
    EXPECT_EQ(r.err.count(QStringLiteral("vlt %1: Error: Gimbal Control Unit failed at the start after 4 attempts: ").arg(vlt0)), 1) << r.err.toStdString();
    // Piped, no carriage return: each pause between the failing product's attempts is a line of
    // its own, and the other product's module shows by tenths up to its end.
    EXPECT_FALSE(r.out.contains('\r')) << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("vlt %1:   pause before the next attempt, 1 s left").arg(vlt0)), 3) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("vlt %1: [1/1] Gimbal Control Unit  Writing 100%").arg(vlt1))) << r.out.toStdString();
    EXPECT_LE(r.out.count(QStringLiteral("vlt %1: [1/1] Gimbal Control Unit  Writing").arg(vlt1)), 11) << r.out.toStdString();
}

// Piped, a module's failure reaches standard error when it happens: before the product's restart
// and read-back, not with the product's last lines. (Standard output and error in one pipe keep
// the order the tool wrote them in.)
TEST_F(BenchUpdate, PipedAModuleFailureIsSaidWhenItHappens)
{
    QStringList args = simArguments({"vlt"});
    args << "--fault" << "0:failFlashes=4";
    DevSim sim(args);
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    QProcess tool;
    tool.setProcessEnvironment(runner().environment(sim.ports()));
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(toolPath(), {"update", "--all", "--yes", "--advanced", "-t", "25"});
    ASSERT_TRUE(tool.waitForStarted(10000));
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(240000));
    const QString out = QString::fromUtf8(tool.readAll());
    EXPECT_EQ(tool.exitCode(), 5) << out.toStdString();
    const qsizetype failed = out.indexOf(QStringLiteral("Error: Gimbal Control Unit failed "));
    const qsizetype restart = out.indexOf(QStringLiteral("Restarting the product to read back the versions"));
    ASSERT_GE(failed, 0) << out.toStdString();
    ASSERT_GE(restart, 0) << out.toStdString();
    EXPECT_LT(failed, restart) << out.toStdString();
}

// A dry run and a plan declined at the terminal flash nothing, and say so: each product is
// "planned" or "declined" (not "updated", not "failed"), in the summary, the total and the
// report. At the terminal the question stays the last thing on screen until it is answered:
// the live lines of the products do not draw over it.
TEST_F(BenchUpdate, ADryRunOrADeclinedPlanFlashesNothingAndSaysSo)
{
    struct Case {
        const char *name;
        QStringList args;
        bool terminal; // run on a pseudo-terminal and answer "n"
        int exitCode;
        QString result;
        QString total;
    };
    const Case cases[] = {
        {"dry run", {"--dry-run"}, false, 0, "planned",
         "2 product(s): 0 updated, 2 planned (dry run, nothing flashed), 0 up to date, 0 failed, 0 aborted."},
        {"declined", {}, true, 5, "declined",
         "2 product(s): 0 updated, 2 declined (nothing flashed), 0 up to date, 0 failed, 0 aborted."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(report());
        DevSim sim(simArguments({"vlt", "vlt"}));
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        const QStringList args = QStringList{"update", "--all", "--report", report()} + c.args;
        QString out;
        int exitCode = -1;
        if (c.terminal) {
            QProcess python;
            python.setProcessEnvironment(runner().environment(sim.ports()));
            python.start(QStringLiteral("python3"),
                         QStringList{qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/tests/e2e/bench_question_pty.py"),
                                     QStringLiteral("n"), toolPath()} + args);
            ASSERT_TRUE(python.waitForFinished(240000));
            const QJsonObject run = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
            ASSERT_FALSE(run.isEmpty()) << python.readAllStandardError().toStdString();
            out = run.value("screen").toString();
            exitCode = run.value("exitCode").toInt();
            EXPECT_TRUE(out.contains(QStringLiteral("Update the planned modules of 2 product(s)? [y/N] "))) << out.toStdString();
            EXPECT_EQ(run.value("afterQuestion").toString(), QString()) << "the board drew over the question";
        } else {
            const CommandResult r = runner().run(args, sim.ports(), 240s);
            expectClean(r);
            out = r.out;
            exitCode = r.exitCode;
        }
        EXPECT_EQ(exitCode, c.exitCode) << out.toStdString();
        for (const QString &port : {links() + QStringLiteral("/vlt0/port0"), links() + QStringLiteral("/vlt1/port0")})
            EXPECT_TRUE(out.contains(QStringLiteral("VORAN LT Gimbal on %1: %2").arg(port, c.result))) << out.toStdString();
        EXPECT_TRUE(out.contains(c.total)) << out.toStdString();
        const QList<QJsonObject> recs = records();
        ASSERT_EQ(recs.size(), 2) << readFile(report()).toStdString();
        for (const QJsonObject &rec : recs) {
            EXPECT_EQ(rec.value("result").toString(), c.result);
            EXPECT_EQ(rec.value("exitCode").toInt(-1), c.exitCode);
        }
        for (int port : {0, 2})
            EXPECT_TRUE(sim.logLines(port, QStringLiteral("segment")).isEmpty()) << sim.log(port).toStdString();
    }
}

// Ctrl-C while both products are flashing aborts both the safe way: each running flash is
// aborted on its own line, nothing more is flashed, no port stays open, exit 5.
TEST_F(BenchUpdate, CtrlCDuringAllAbortsEveryProduct)
{
    QStringList args = simArguments({"vlt", "vlt"});
    args << "--pace-baud" << "19200";
    DevSim sim(args);
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = runner().run({"update", "--all", "--yes"}, sim.ports(), 240s, [&](qint64 pid) {
        // Both control units are receiving segments of their first flash.
        waitFor([&] { return !sim.logLines(0, "rx segment").isEmpty() && !sim.logLines(2, "rx segment").isEmpty(); }, 60s);
        ::kill(pid_t(pid), SIGINT);
    });
    expectClean(r);
    EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
    for (int port : {0, 2}) {
        EXPECT_FALSE(sim.waitForLines(port, QStringLiteral("abort target=")).isEmpty()) << sim.log(port).toStdString();
        EXPECT_TRUE(sim.logLines(port, QStringLiteral("activated target=")).isEmpty()) << sim.log(port).toStdString();
    }
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 product(s): 0 updated, 0 up to date, 0 failed, 2 aborted."))) << r.out.toStdString();
}

// The bench mode: a product plugged in is updated; a second one plugged in meanwhile is updated
// beside it; the first, unplugged and plugged in again, has nothing to do; Ctrl-C ends the bench
// (exit 0: every run succeeded). --watch without --yes is refused at once.
TEST_F(BenchUpdate, WatchUpdatesProductsAsTheyArePluggedIn)
{
    QStringList args = simArguments({"vlt", "voran"});
    args << "--unplugged" << "0" << "--unplugged" << "1";
    DevSim sim(args);
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();

    const CommandResult refused = runner().run({"update", "--watch"}, sim.ports(), 30s);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--watch needs --yes"))) << refused.err.toStdString();

    const auto recordCount = [&] { return readFile(report()).count('\n'); };
    const CommandResult r = runner().run({"update", "--watch", "--yes", "--report", report()}, sim.ports(), 240s, [&](qint64 pid) {
        QThread::msleep(1500);
        command("plug 0");
        // The second product comes while the first is being flashed.
        waitFor([&] { return !sim.logLines(0, "rx segment").isEmpty(); }, 60s);
        command("plug 1");
        waitFor([&] { return recordCount() >= 2; }, 180s);
        command("unplug 0");
        QThread::msleep(2500);
        command("plug 0");
        waitFor([&] { return recordCount() >= 3; }, 60s);
        ::kill(pid_t(pid), SIGINT);
    });
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QString vlt0 = links() + QStringLiteral("/vlt0/port0");
    EXPECT_TRUE(r.out.contains(QStringLiteral("vlt %1: All devices are up to date").arg(vlt0))) << r.out.toStdString();

    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 3) << readFile(report()).toStdString();
    QStringList results;
    for (const QJsonObject &rec : recs)
        results << rec.value("product").toString() + "=" + rec.value("result").toString();
    EXPECT_EQ(results.last(), QStringLiteral("vlt=upToDate"));
    results.removeLast();
    results.sort();
    EXPECT_EQ(results, (QStringList{"vlt=updated", "voran=updated"}));
    // Side by side: the second product's first flash began before the first product's run ended.
    EXPECT_FALSE(sim.waitForLines(2, QStringLiteral("activated target=")).isEmpty()) << sim.log(2).toStdString();
}

} // namespace
} // namespace hv::e2e
