// Never flash the wrong product: the real halvorine_update_tool updates product A (its links
// folder only) while halvorine_devsim also plays product B. A is unplugged and B takes A's port
// names ("plug 1 as 0"), as the next product plugged in takes a freed /dev/ttyUSB0. Whether the
// port hangs up under a running flash or the name is taken between modules, nothing reaches B,
// the run ends at once as disconnected (exit 5), and the report says so.
#include "support/demo_mirror.h"
#include "support/devsim_process.h"
#include "support/tool_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds patience)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < patience.count())
        QThread::msleep(20);
    return done();
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Ports of the simulator: A's control unit and controller, then B's.
constexpr int kAControlUnit = 0;
constexpr int kBControlUnit = 2;
constexpr int kBController = 3;

class ProductIdentity : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DemoMirror::instance().error.isEmpty()) << DemoMirror::instance().error.toStdString(); }

    QString links() const { return m_dir.filePath(QStringLiteral("links")); }
    QString control() const { return m_dir.filePath(QStringLiteral("control")); }
    QString report() const { return m_dir.filePath(QStringLiteral("bench.jsonl")); }
    // A's control unit, as the tool names it.
    QString aPort() const { return links() + QStringLiteral("/vlt0/port0"); }
    QStringList simArguments() const
    {
        // Paced, so that a module's flash lasts long enough to pull the cable in the middle of it.
        return {QStringLiteral("--links"), links(), QStringLiteral("--control"), control(), QStringLiteral("--product"),
                QStringLiteral("vlt"), QStringLiteral("--product"), QStringLiteral("vlt"), QStringLiteral("--pace-baud"),
                QStringLiteral("115200")};
    }
    void command(const QByteArray &lines) const
    {
        QFile fifo(control());
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write(lines);
    }
    CommandResult update(const QStringList &args, const ToolRunner::WhileRunning &whileRunning)
    {
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
        // The tool sees A's folder only: B is another product on the bench, never given to it.
        return runner.run(QStringList{QStringLiteral("update")} + args, {links() + QStringLiteral("/vlt0")}, 180s,
                          whileRunning);
    }
    // Not one byte reached B: no identify, query, system action or flash. (The runner's exit audit
    // opens the ports the folder names, B's now, without writing.)
    static void expectNothingReached(const DevSim &sim)
    {
        for (int port : {kBControlUnit, kBController}) {
            for (const QString &line : sim.logLines(port, QStringLiteral("wire bytes received=")))
                EXPECT_TRUE(line.contains(QStringLiteral("received=0 "))) << sim.log(port).toStdString();
            EXPECT_TRUE(sim.logLines(port, QStringLiteral("rx segment")).isEmpty()) << sim.log(port).toStdString();
        }
    }

    QTemporaryDir m_dir;
};

// A's control unit hangs up in the middle of its first module; B is plugged in under A's names at
// once. The run never opens the name again: it ends within 2 s, every module not updated says so,
// and B received nothing.
TEST_F(ProductIdentity, APortThatVanishesMidModuleEndsTheRunAndTheProductThatTakesItsNameGetsNothing)
{
    DevSim sim(simArguments());
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = update({"--yes", "--advanced", "-t", "25", "-t", "4", "-t", "3"}, [&](qint64) {
        ASSERT_TRUE(waitFor([&] { return sim.logLines(kAControlUnit, QStringLiteral("rx segment")).size() >= 3; }, 120s))
            << sim.log(kAControlUnit).toStdString();
        command("unplug 0\nplug 1 as 0\n");
        ASSERT_TRUE(waitFor([&] { return QFile::exists(aPort()); }, 5s));
    });
    EXPECT_FALSE(r.crashedOrTimedOut) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
    EXPECT_LT(r.afterWatch.count(), 2000) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Error: The product was disconnected from %1\n").arg(aPort())))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("0 succeeded, 0 failed, 0 aborted, 3 not updated (disconnected).")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("  Not updated (disconnected)\n"))) << r.out.toStdString();
    // Never told as failed attempts, and no restart of whatever holds the port now.
    EXPECT_FALSE(r.out.contains(QStringLiteral("attempt 2"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Restarting"))) << r.out.toStdString();
    expectNothingReached(sim);
}

// The name is taken while the run pauses between modules (no port is held): before the next
// module the system's identity of the port has changed, so the run stops without writing. In a
// bench run with --json and --report: the error and summary objects and a failed record say why.
TEST_F(ProductIdentity, AnotherProductOnThePortBetweenModulesIsNeverFlashedAndTheReportSaysWhy)
{
    DevSim sim(simArguments());
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const QStringList args{"--all", "--yes", "--json", "--advanced", "-t", "25", "-t", "4", "--report", report()};
    const CommandResult r = update(args, [&](qint64) {
        ASSERT_TRUE(waitFor([&] { return !sim.logLines(kAControlUnit, QStringLiteral("activated target=")).isEmpty(); }, 120s))
            << sim.log(kAControlUnit).toStdString();
        // The module is done and its port let go: the run pauses before the next one.
        ASSERT_TRUE(waitFor(
            [&] {
                return sim.logLines(kAControlUnit, QStringLiteral("port opened")).size()
                    == sim.logLines(kAControlUnit, QStringLiteral("port closed")).size();
            },
            5s));
        command("unplug 0\nplug 1 as 0\n");
    });
    EXPECT_FALSE(r.crashedOrTimedOut) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
    const QString line = QStringLiteral("Another device now answers on %1; stopping so that it is not flashed").arg(aPort());
    QJsonObject summary, error;
    for (const QString &text : r.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        if (object.value("event") == QStringLiteral("summary"))
            summary = object;
        if (object.value("event") == QStringLiteral("error"))
            error = object;
    }
    EXPECT_EQ(error.value("message").toString(), line) << r.out.toStdString();
    EXPECT_EQ(summary.value("disconnected").toInt(), 1) << r.out.toStdString();
    EXPECT_EQ(summary.value("exitCode").toInt(), 5) << r.out.toStdString();
    const QJsonObject record = QJsonDocument::fromJson(readFile(report()).toUtf8()).object();
    EXPECT_EQ(record.value("result").toString(), QStringLiteral("failed")) << readFile(report()).toStdString();
    EXPECT_EQ(record.value("detail").toString(), line) << readFile(report()).toStdString();
    expectNothingReached(sim);
}

} // namespace
} // namespace hv::e2e
