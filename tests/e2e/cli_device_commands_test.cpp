// The real halvorine_update_tool's scan, query and sysaction commands against halvorine_devsim.
#include "support/devsim_process.h"
#include "support/tool_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace hv::e2e {

using namespace hv::testing;

namespace {

// Formats a result for failure messages. Both streams go in through one two-argument arg() call,
// so a text such as %4 inside the captured standard output is not taken for a placeholder.
std::string show(const CommandResult &r)
{
    return QStringLiteral("exit %1 after %2 ms\n--- stdout\n%3--- stderr\n%4---")
        .arg(r.exitCode)
        .arg(r.duration.count())
        .arg(r.out, r.err)
        .toStdString();
}

// A command answering with the front end's placeholder is a command gone missing: fail at once
// with that, rather than with the expectations that follow.
#define FAIL_IF_PLACEHOLDER(r)                                                                                 \
    if ((r).err.contains(QStringLiteral("command is not available yet")))                                      \
    FAIL() << "the command is the placeholder: " << (r).err.trimmed().toStdString()

// Whatever the outcome, the command must end by itself and give every port back.
void expectPortsReturned(const CommandResult &r, const DevSim &sim)
{
    // The simulator may log a close slightly after the tool has ended, so this polls until the
    // counts of opens and closes agree or its patience runs out. The counts cover the simulator's
    // whole log: a port left open by one run also shows up in the checks of later runs against the
    // same simulator.
    const QStringList held = sim.portsHeldOpen();
    EXPECT_TRUE(held.isEmpty()) << "the simulator saw no close of " << held.join(", ").toStdString();
    EXPECT_FALSE(r.crashedOrTimedOut) << show(r);
    // A build without the audit library is accepted. Where the library is present it must have
    // written its closing line, otherwise the empty list checked next would prove nothing.
    EXPECT_TRUE(r.auditRan || !r.auditAvailable) << "the exit audit did not run; " << show(r);
    EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << "still open when the process ended: "
                                             << r.portsOpenAtExit.join(", ").toStdString();
    // This view comes from outside, after the process has ended: a port that cannot be opened,
    // still carries the exclusive flag or has a lock file with the tool's pid is listed.
    EXPECT_TRUE(r.portsLeftExclusive.isEmpty()) << "not closed by the tool: " << r.portsLeftExclusive.join(", ").toStdString();
}

// The line settings the tool applied each time it used the port, as the simulator saw them.
QStringList lineSettings(const DevSim &sim, int index)
{
    QStringList settings;
    for (const QString &line : sim.logLines(index, QStringLiteral(" line ")))
        settings.append(line.section(QStringLiteral(" line "), 1));
    return settings;
}

// Builds one line of the query table. Two spaces lead, the id fills 4 columns and the name 28; a
// longer name is not cut but pushes the version to the right.
QString row(int id, const QString &name, const QString &version)
{
    return QStringLiteral("  ") + padded(QString::number(id), 4) + ' ' + padded(name, 28) + ' ' + version + '\n';
}

// One expected module of a version report. The pointers refer to string literals, so entries can
// be copied between the tables freely.
struct Entry {
    int id;
    const char *name;
    const char *version;
};

// Ties a simulator product to the text the tool must print for it. portLabels and terminals run
// parallel to the simulator's port order, and primaryPort is an index into that same order, so the
// three have to be changed together.
struct ProductCase {
    const char *key;
    const char *displayName;
    QStringList portLabels; // what scan prints per simulator port, in simulator order
    QStringList terminals;  // the product's terminals, in order; simulator port i answers as terminals[i]
    // 1 for vrn_controller, where COPROC_ID is on the second port and gives the report; 0 for both
    // gimbals, whose control unit is on the first.
    int primaryPort;
    std::vector<Entry> report; // what query prints for the primary port
};

// What both gimbals report after their control unit.
const std::vector<Entry> kGimbalModules = {
    {4, "GPM_ID", "1.1.0"},
    {8, "GIMBAL_WIRELESS_ID", "1.0.5"},
    {3, "SPINE_ID", "2.0.1"},
    {10, "SPINE_ASSETS_ID", "2.0.0"},
    {11, "BC_MCU_ID", "2.73.0"},
    {21, "BC_GPS_IMU_SENSOR_ID", "1.0.2"},
    {22, "BC_GNSS_HUB_ID", "1.0.0"},
    {14, "BC_PAN_MTR_DRV_ID", "1.3.0"},
    {15, "BC_ROLL_MTR_DRV_ID", "1.3.0"},
    {16, "BC_TILT_MTR_DRV_ID", "1.3.0"},
};

// Takes head by value and grows that copy, keeping the order of the three parts, because query is
// expected to print modules in report order.
std::vector<Entry> concat(std::vector<Entry> head, const std::vector<Entry> &middle, const std::vector<Entry> &tail = {})
{
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const std::vector<ProductCase> &products()
{
    // Built on the first call, which comes from a running test, so the namespace-scope
    // kGimbalModules is already initialised when these cases copy it.
    static const std::vector<ProductCase> cases = {
        {"vrn_controller", "VORAN Controller", {"DISPLAY_ID (1)", "COPROC_ID (6)"}, {"DISPLAY_ID", "COPROC_ID"}, 1,
         {{6, "COPROC_ID", "2.1.0"},
          {7, "CONTROLLER_WIRELESS_ID", "1.0.5"},
          {1, "DISPLAY_ID", "3.2.1"},
          {9, "DISPLAY_ASSETS_ID", "3.2.0"},
          {5, "WHEELS_ID", "1.2.3"},
          {5, "WHEELS_ID", "1.2.3"},
          {5, "WHEELS_ID", "1.2.2.1"},
          // msgVersion 0 with its rc bytes set: no fourth part.
          {28, "VRNECO_SERIAL_ADAPTER_ID", "0.9.0"}}},
        {"voran", "VORAN Gimbal", {"GCU_ID (2)", "BC_MCU_ID (11)"}, {"GCU_ID", "BC_MCU_ID"}, 0,
         concat({{2, "GCU_ID", "1.4.0.2"}}, kGimbalModules)},
        {"vlt", "VORAN LT Gimbal", {"VLT_GCU_ID (25)", "BC_MCU_ID (11)"}, {"VLT_GCU_ID", "BC_MCU_ID"}, 0,
         concat({{25, "VLT_GCU_ID", "1.5.1.0"}}, kGimbalModules,
                {{29, "TB50_BATTERY_SLED_ID", "0.4.0"}, {29, "TB50_BATTERY_SLED_ID", "0.4.1"}})},
    };
    return cases;
}

// The scan listing: ports in text order, then the matched products.
QString scanOutput(const QStringList &ports, const QStringList &labels, const QString &matched)
{
    QList<std::pair<QString, QString>> lines;
    // labels must hold at least as many entries as ports; the two are paired by index.
    for (qsizetype i = 0; i < ports.size(); ++i)
        lines.append({ports[i], labels[i]});
    // Text order puts /dev/pts/10 before /dev/pts/9, so the simulator's order cannot be used as it
    // stands. Sorting pairs keeps each label with its port.
    std::sort(lines.begin(), lines.end());
    QString out = QStringLiteral("Scanning COM ports...\n\n");
    for (const auto &[port, label] : lines)
        out += padded(port, 7) + ' ' + label + '\n';
    // matched is empty when no product is expected; the listing then ends after the last port
    // line.
    return out + matched;
}

// googletest constructs a new fixture for each test, so tests do not share a ToolRunner, while the
// runs inside one test share its home folder.
class CliDeviceCommands : public ::testing::Test {
protected:
    ToolRunner tool;
};

TEST_F(CliDeviceCommands, ScanFindsEachProductAndProbesBasecamOnlyWhereSapiIsSilent)
{
    for (const ProductCase &product : products()) {
        SCOPED_TRACE(product.key);
        // Each product gets a fresh simulator, so its logs start empty and the counts of exactly
        // one below hold for this scan alone.
        DevSim sim({"--product", product.key});
        // Has to be an ASSERT: the code below indexes ports 0 and 1, and a simulator that failed
        // to start has an empty port list and its reason in error().
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const CommandResult r = tool.run({"scan"}, sim.ports());
        FAIL_IF_PLACEHOLDER(r);
        expectPortsReturned(r, sim);

        // Terminal i is expected on simulator port i, in the product's own order and not in the
        // sorted order of the listing above it. For voran that is GCU_ID -> first port, then
        // BC_MCU_ID -> second port.
        QString matched = QStringLiteral("\nMatched products:\n  %1\n").arg(QLatin1String(product.displayName));
        for (qsizetype i = 0; i < product.terminals.size(); ++i)
            matched += QStringLiteral("    %1 -> %2\n").arg(product.terminals[i], sim.ports()[i]);
        EXPECT_EQ(r.out, scanOutput(sim.ports(), product.portLabels, matched)) << show(r);
        EXPECT_EQ(r.exitCode, 0) << show(r);
        EXPECT_EQ(r.err, QString()) << show(r);

        // SAPI at 921600 8N1, the Basecam probe at 256000 8N1.
        EXPECT_EQ(lineSettings(sim, 0), QStringList{"921600 8N1"});
        // The Basecam port must show both settings in this order, the SAPI attempt first and the
        // probe after it. COPROC_ID answers the first attempt, so its port keeps a single setting.
        if (product.terminals[1] == QLatin1String("BC_MCU_ID"))
            EXPECT_EQ(lineSettings(sim, 1), (QStringList{"921600 8N1", "256000 8N1"}));
        else
            EXPECT_EQ(lineSettings(sim, 1), QStringList{"921600 8N1"});
        // The SAPI module answered identify, so it must not get the Basecam probe (255 zero bytes, 0x56).
        EXPECT_EQ(sim.logLines(0, "identify ->").size(), 1) << sim.log(0).toStdString();
        EXPECT_TRUE(sim.logLines(0, "rx skipped").isEmpty()) << sim.log(0).toStdString();
        if (product.terminals[1] == QLatin1String("BC_MCU_ID")) {
            // The simulator logs the probe's leading zero bytes as skipped. One skip and one
            // boardInfo together show that the probe reached the port, was understood and was not
            // repeated.
            EXPECT_EQ(sim.logLines(1, "rx skipped 255 bytes").size(), 1) << sim.log(1).toStdString();
            EXPECT_EQ(sim.logLines(1, "boardInfo").size(), 1) << sim.log(1).toStdString();
        }
    }
}

TEST_F(CliDeviceCommands, ScanListsSilentAndUnknownPortsAndKeepsPartialProducts)
{
    // Three different outcomes in one scan: a port that identifies, a port that never answers, and
    // a port that identifies with a project id the tool has no name for.
    ScenarioFile scenario(R"({"ports": [
        {"projectId": 2, "modules": [{"id": 2, "version": "1.0.0"}]},
        {"projectId": 2, "faults": {"silent": true}},
        {"projectId": 200}]})");
    DevSim sim({"--scenario", scenario.path()});
    ASSERT_EQ(sim.ports().size(), 3) << sim.error().toStdString();
    const CommandResult r = tool.run({"scan"}, sim.ports());
    FAIL_IF_PLACEHOLDER(r);
    expectPortsReturned(r, sim);

    // Only the first terminal of VORAN Gimbal is present. The product is still listed, with the
    // one line for the terminal that was found.
    const QString matched = QStringLiteral("\nMatched products:\n  VORAN Gimbal\n    GCU_ID -> %1\n").arg(sim.ports()[0]);
    // Id 200 is listed as INVALID_PROJECT (254) and not as Unknown, because that port did answer
    // identify; Unknown here belongs to the silent port.
    EXPECT_EQ(r.out, scanOutput(sim.ports(), {"GCU_ID (2)", "Unknown", "INVALID_PROJECT (254)"}, matched)) << show(r);
    EXPECT_EQ(r.exitCode, 0) << show(r);
    // The silent port costs the identify time-out plus the Basecam time-out.
    EXPECT_GE(r.duration, 1700ms) << show(r);
    EXPECT_EQ(sim.logLines(1, "rx frame 24 56 00 56 74 06").size(), 1) << "silent port not probed as Basecam\n"
                                                                         << sim.log(1).toStdString();
    // A probe could leave two traces, the skipped zero bytes or a frame starting with 24 56 00
    // like the one expected on the silent port, so both must be absent.
    EXPECT_TRUE(sim.logLines(2, "rx skipped").isEmpty() && sim.logLines(2, "24 56 00").isEmpty())
        << "a port that identified (as 200) must not be probed as Basecam\n"
        << sim.log(2).toStdString();
}

// scan and query write nothing to a device: a first Ctrl-C is answered at once with what happens,
// the requests under way end (a silent port's time-outs) and their ports are given back, and the
// command ends with 130 without its results. A second Ctrl-C ends it at once with one line.
TEST_F(CliDeviceCommands, CtrlCEndsScanAndQueryOnceTheirRequestsHaveEnded)
{
    // A silent port keeps the tool waiting for its time-out, which leaves a window long enough to
    // interrupt a request that is really under way.
    ScenarioFile scenario(R"({"ports": [{"projectId": 2, "faults": {"silent": true}}]})");
    const QString scanLine = QStringLiteral("Stopping: the port scan under way ends first (about 2 s; nothing is written to "
                                            "any device). Press Ctrl-C again to stop at once.\n");
    const QString queryLine = QStringLiteral("Stopping: the version request under way is answered or times out first (at "
                                             "most 2 s). Press Ctrl-C again to stop at once.\n");
    const QString forced = QStringLiteral("Forced stop: no firmware was being written.\n");
    struct Case {
        const char *name;
        QStringList args; // "PORT" stands for the simulated port
        // One signal asks for an orderly end; a second one while that is pending forces the stop,
        // which adds the "Forced stop" line after the first message.
        int interrupts;
        QString err;
    };
    const Case cases[] = {
        {"scan", {"scan"}, 1, scanLine},
        // The request ran to its time-out: that it went unanswered is still said.
        {"query", {"query", "-p", "PORT"}, 1,
         queryLine + QStringLiteral("Error: PORT did not respond to a Halvorine firmware version request.\n")},
        {"scan, twice", {"scan"}, 2, scanLine + forced},
        {"query, twice", {"query", "-p", "PORT"}, 2, queryLine + forced},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case keeps the wait below honest: a frame logged by an earlier
        // case would satisfy it at once, before this case's tool had sent anything.
        DevSim sim({"--scenario", scenario.path()});
        ASSERT_EQ(sim.ports().size(), 1) << sim.error().toStdString();
        QStringList args = c.args;
        // PORT is replaced in a copy of the arguments, since the real port name is known only once
        // the simulator has started.
        args.replaceInStrings(QStringLiteral("PORT"), sim.ports()[0]);
        bool sent = false;
        const CommandResult r = tool.run(args, sim.ports(), 30s, [&](qint64 pid) {
            // A logged frame proves that the tool has opened the port and sent its request. A
            // signal sent earlier could hit the process while it is still starting up. If no frame
            // comes within 10 s, sent stays false and the assertion after the run reports it.
            if (sim.waitForLines(0, QStringLiteral("rx frame"), 1, 10s).isEmpty())
                return;
            for (int i = 0; i < c.interrupts; ++i) {
                // Standard signals do not queue: two SIGINTs sent back to back could merge into
                // one pending signal, and the tool would see a single Ctrl-C.
                if (i > 0)
                    QThread::msleep(100);
                ::kill(pid_t(pid), SIGINT);
            }
            sent = true;
        });
        ASSERT_TRUE(sent) << sim.log(0).toStdString();
        // 130 is the shell convention for an end by SIGINT, 128 + 2.
        EXPECT_EQ(r.exitCode, 130) << show(r);
        EXPECT_EQ(r.err, QString(c.err).replace(QStringLiteral("PORT"), sim.ports()[0])) << show(r);
        EXPECT_FALSE(r.out.contains(QStringLiteral("Matched products")) || r.out.contains(QStringLiteral("Firmware versions")))
            << show(r);
        // Stopped the safe way, every port is given back in order; a stop at once cannot do that.
        if (c.interrupts == 1)
            expectPortsReturned(r, sim);
        // afterWatch starts when the callback returns, right after the last signal. An orderly
        // stop may still wait for the time-outs of its request, so it gets 3 s; a forced one gets
        // 1 s.
        EXPECT_LT(r.afterWatch.count(), c.interrupts == 1 ? 3000 : 1000) << show(r);
    }
}

// Whether process `pid` holds `path` open (its /proc/PID/fd links).
bool holdsOpen(qint64 pid, const QString &path)
{
    // A serial port is a device file, which QDir leaves out unless QDir::System is given. For a
    // process that has already gone the list is empty and the answer is false.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // The link target is the device's real path and is compared as text, so `path` must be
        // that real path and not a symlink to it.
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            return true;
    }
    return false;
}

// sysaction holds its port for a tenth of a second: a Ctrl-C then is answered on standard error,
// the action still goes out, and the port is given back in order. The tool is held stopped while
// the signal is sent, so the test does not race the tenth of a second.
TEST_F(CliDeviceCommands, CtrlCDuringASysactionIsAnsweredAndTheActionGoesOut)
{
    DevSim sim({"--product", "voran"});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString port = sim.ports()[0];
    bool sent = false;
    const CommandResult r = tool.run({"sysaction", "powerOn", "-p", port}, sim.ports(), 30s, [&](qint64 pid) {
        QElapsedTimer clock;
        clock.start();
        // Polls every half millisecond, far shorter than the time the port is open, and gives up
        // after 10 s so that a tool that never opens it cannot hang the test.
        while (!holdsOpen(pid, port) && clock.elapsed() < 10000)
            QThread::usleep(500);
        ::kill(pid_t(pid), SIGSTOP);
        // Still inside the command (its port open): the interrupt lands where it is watched.
        if (holdsOpen(pid, port)) {
            ::kill(pid_t(pid), SIGINT);
            // Set only when the signal was sent with the port still open, so a missed window fails
            // the test instead of passing it without an interrupt. The SIGINT stays pending while
            // the tool is stopped. SIGCONT follows on both paths, as a tool left stopped would sit
            // there until the run's time-out.
            sent = true;
        }
        ::kill(pid_t(pid), SIGCONT);
    });
    ASSERT_TRUE(sent) << show(r);
    // Unlike an interrupted scan or query, the interrupted action is completed, so the exit code
    // is 0 and not 130.
    EXPECT_EQ(r.exitCode, 0) << show(r);
    EXPECT_EQ(r.err, QStringLiteral("Stopping: the action under way is sent and its port closed first (a fraction of a "
                                    "second). Press Ctrl-C again to stop at once.\n"))
        << show(r);
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("Command sent successfully.\n"))) << show(r);
    // Exactly one frame: the interrupt neither dropped the action nor made the tool send it again.
    // The wait allows for a log entry written slightly late.
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("rx frame")).size(), 1) << sim.log(0).toStdString();
    expectPortsReturned(r, sim);
}

TEST_F(CliDeviceCommands, ScanWaitsOneSecondForIdentifyAndRefusesAmbiguousProducts)
{
    // Identify waits 1 s: an answer after 0.6 s counts, one after 1.4 s does not (it reaches the
    // Basecam probe, which ignores it).
    ScenarioFile scenario(R"({"ports": [
        {"projectId": 6, "faults": {"delayMs": 600}},
        {"projectId": 1, "faults": {"delayMs": 1400}}]})");
    // Port 0 answers within the one-second wait (600 ms), port 1 after it (1400 ms). The first is
    // listed by name, the second as Unknown.
    DevSim sim({"--scenario", scenario.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const CommandResult r = tool.run({"scan"}, sim.ports());
    FAIL_IF_PLACEHOLDER(r);
    expectPortsReturned(r, sim);
    // COPROC_ID alone does not make a controller: DISPLAY_ID is its first terminal.
    EXPECT_EQ(r.out, scanOutput(sim.ports(), {"COPROC_ID (6)", "Unknown"}, QString())) << show(r);
    EXPECT_EQ(r.exitCode, 0) << show(r);

    // Two ports with project id 2 both fit the first terminal of the gimbal, so no single port can
    // be chosen for it.
    ScenarioFile twoGcus(R"({"ports": [{"projectId": 2}, {"projectId": 2}]})");
    DevSim ambiguous({"--scenario", twoGcus.path()});
    ASSERT_EQ(ambiguous.ports().size(), 2) << ambiguous.error().toStdString();
    const CommandResult both = tool.run({"scan"}, ambiguous.ports());
    expectPortsReturned(both, ambiguous);
    // The port listing is complete even though the command fails; only the matched products are
    // missing, and the error goes to standard error.
    EXPECT_EQ(both.out, scanOutput(ambiguous.ports(), {"GCU_ID (2)", "GCU_ID (2)"}, QString())) << show(both);
    EXPECT_NE(both.exitCode, 0) << show(both);
    EXPECT_EQ(both.err, "Error: Multiple ports with the same project Id connected. Ambiguoius product selection\n")
        << show(both);
}

TEST_F(CliDeviceCommands, QueryReadsReportsThroughNoiseAndPiecesAndWaitsTwoSeconds)
{
    // At the line rate the report arrives in pieces (one per timer tick), after bytes of noise.
    DevSim paced({"--product", "vlt", "--pace", "--fault", "0:garbageBytes=5"});
    ASSERT_EQ(paced.ports().size(), 2) << paced.error().toStdString();
    const QString gcu = paced.ports()[0];
    const CommandResult r = tool.run({"query", "-p", gcu}, paced.ports());
    FAIL_IF_PLACEHOLDER(r);
    expectPortsReturned(r, paced);
    QString expected = QStringLiteral("Querying %1...\nFirmware versions:\n").arg(gcu);
    // Index 2 is the vlt entry of products() and has to match the --product argument above;
    // reordering that table means changing this index.
    for (const Entry &e : products()[2].report)
        expected += row(e.id, QLatin1String(e.name), QLatin1String(e.version));
    EXPECT_EQ(r.out, expected) << show(r);
    EXPECT_EQ(r.exitCode, 0) << show(r);

    ScenarioFile scenario(R"({"ports": [
        {"projectId": 2, "modules": [{"id": 2, "version": "1.0.0"}], "faults": {"delayMs": 1500}},
        {"projectId": 2, "modules": [{"id": 2, "version": "1.0.0"}], "faults": {"delayMs": 2600}}]})");
    DevSim slow({"--scenario", scenario.path()});
    ASSERT_EQ(slow.ports().size(), 2) << slow.error().toStdString();
    // The request waits two seconds, so the answer after 1500 ms gives exit code 0 and the one
    // after 2600 ms gives 3, the code for a port that did not respond.
    const int expectedCodes[] = {0, 3};
    for (int i = 0; i < 2; ++i) {
        const CommandResult q = tool.run({"query", "-p", slow.ports()[i]}, slow.ports());
        expectPortsReturned(q, slow);
        EXPECT_EQ(q.exitCode, expectedCodes[i]) << "answer after " << (i ? 2600 : 1500) << " ms\n" << show(q);
    }
}

TEST_F(CliDeviceCommands, QueryPrintsTheVersionReportInReportOrder)
{
    for (const ProductCase &product : products()) {
        SCOPED_TRACE(product.key);
        DevSim sim({"--product", product.key});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        // Only the primary port is queried: the other port of a gimbal is the Basecam one, and the
        // expected report belongs to the primary.
        const QString port = sim.ports()[product.primaryPort];
        const CommandResult r = tool.run({"query", "-p", port}, sim.ports());
        FAIL_IF_PLACEHOLDER(r);
        expectPortsReturned(r, sim);

        QString expected = QStringLiteral("Querying %1...\nFirmware versions:\n").arg(port);
        // The rows are compared as one exact text, so a missing, extra or reordered module fails
        // as surely as a wrong version.
        for (const Entry &e : product.report)
            expected += row(e.id, QLatin1String(e.name), QLatin1String(e.version));
        EXPECT_EQ(r.out, expected) << show(r);
        EXPECT_EQ(r.exitCode, 0) << show(r);
        EXPECT_EQ(r.err, QString()) << show(r);
        // Without --clear-cache the flag in the request must be 0, and one request has to be
        // enough.
        EXPECT_EQ(sim.logLines(product.primaryPort, "versionRequest clearCache=0").size(), 1)
            << sim.log(product.primaryPort).toStdString();
        // query, unlike scan, never switches to the 256000 line setting here.
        EXPECT_EQ(lineSettings(sim, product.primaryPort), QStringList{"921600 8N1"});
    }
}

TEST_F(CliDeviceCommands, QueryWithClearCacheAsksForFreshValuesAndNamesUnknownModules)
{
    // Ids 200 and 105 test the naming: the first has no name and is printed with its number, the
    // second is WHEELS_F_ID. 65535 is the largest 16-bit value, so a signed reading would print
    // the last version wrongly.
    ScenarioFile scenario(R"({"ports": [{"projectId": 2, "modules": [
        {"id": 2, "version": "7.255.31"},
        {"id": 200, "version": "1.0.0"},
        {"id": 105, "version": "0.0.1.65535"}]}]})");
    DevSim sim({"--scenario", scenario.path()});
    ASSERT_EQ(sim.ports().size(), 1) << sim.error().toStdString();
    const QString port = sim.ports()[0];
    // The same request in two spellings: a long option with an equals sign, then a short one glued
    // to its value, with the order of the options swapped. Both must give identical output.
    for (const QStringList &args : {QStringList{"query", "--port=" + port, "--clear-cache"},
                                    QStringList{"query", "--clear-cache", "-p" + port}}) {
        const CommandResult r = tool.run(args, sim.ports());
        FAIL_IF_PLACEHOLDER(r);
        expectPortsReturned(r, sim);
        EXPECT_EQ(r.out, QStringLiteral("Querying %1...\nRequesting firmware versions with cache clear enabled...\n"
                                        "Firmware versions:\n")
                                 .arg(port) +
                             row(2, "GCU_ID", "7.255.31") + row(200, "UNKNOWN(200)", "1.0.0") +
                             row(105, "WHEELS_F_ID", "0.0.1.65535"))
            << show(r);
        EXPECT_EQ(r.exitCode, 0) << show(r);
    }
    // Both runs used the same simulator, so its log holds one cache-clearing request from each.
    EXPECT_EQ(sim.logLines(0, "versionRequest clearCache=1").size(), 2) << sim.log(0).toStdString();
}

TEST_F(CliDeviceCommands, QueryFailuresGiveTheirExitCodeAndMessage)
{
    ScenarioFile scenario(R"({"ports": [
        {"projectId": 2, "faults": {"silent": true}},
        {"projectId": 2, "modules": [{"id": 2, "version": "1.0.0"}], "faults": {"corruptCrc": true}}]})");
    DevSim sim({"--scenario", scenario.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString silent = sim.ports()[0];
    const QString damaged = sim.ports()[1];
    const QString missing = QStringLiteral("/dev/pts/no-such-port");
    // Shared by the silent and the damaged port: to the user an answer with a wrong CRC reads the
    // same as no answer.
    const QString noResponse = QStringLiteral("Error: %1 did not respond to a Halvorine firmware version request.\n");

    struct Case {
        const char *name;
        QStringList args;
        int exitCode;
        QString out;
        QString err;
    };
    // Exit code 2 marks a mistake in the arguments, found before anything is printed to standard
    // output; 3 marks a port that cannot be opened or does not answer, after the "Querying" line
    // is out.
    const Case cases[] = {
        {"silent port", {"query", "-p", silent}, 3, "Querying " + silent + "...\n", noResponse.arg(silent)},
        {"answer with a damaged CRC", {"query", "-p", damaged}, 3, "Querying " + damaged + "...\n", noResponse.arg(damaged)},
        {"port that does not exist", {"query", "-p", missing}, 3, "Querying " + missing + "...\n",
         "Error: cannot open port " + missing + ": no such device\n"},
        {"empty port", {"query", "-p", ""}, 2, "", "Error: --port must name a port; it is empty.\n"},
        {"no port", {"query"}, 2, "", "Error: --port is required. Use \"query --help\" for usage.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = tool.run(c.args, sim.ports());
        FAIL_IF_PLACEHOLDER(r);
        expectPortsReturned(r, sim);
        EXPECT_EQ(r.exitCode, c.exitCode) << show(r);
        EXPECT_EQ(r.out, c.out) << show(r);
        EXPECT_EQ(r.err, c.err) << show(r);
        if (QLatin1String(c.name) == QLatin1String("silent port")) {
            // The version request waits 2 s; process start and exit come on top.
            EXPECT_GE(r.duration, 1900ms) << show(r);
            EXPECT_LE(r.duration, 4000ms) << show(r);
        }
        if (QLatin1String(c.name) == QLatin1String("answer with a damaged CRC")) {
            // A damaged answer fails the request at once instead of waiting for the time-out.
            EXPECT_LT(r.duration, 1800ms) << show(r);
        }
    }
    // Counted over the whole table: the silent and the damaged port received one request each, 1 +
    // 1 = 2, and the other three cases added none.
    EXPECT_EQ(sim.logLines(0, "rx frame").size() + sim.logLines(1, "rx frame").size(), 2)
        << "query without a port must not touch any port\n"
        << sim.log(0).toStdString() << sim.log(1).toStdString();
}

TEST_F(CliDeviceCommands, SysactionPowerOffSilencesTheModuleUntilPowerOn)
{
    // All steps share one simulator because each depends on the state left by the one before:
    // after powerOff the query fails with 3, after powerOn the same query succeeds.
    DevSim sim({"--product", "voran"});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString gcu = sim.ports()[0];
    struct Step {
        QStringList args;
        int exitCode;
        QString out;
    };
    const QString querying = "Querying " + gcu + "...\n";
    // An empty out marks the successful query, whose full report is checked in another test; only
    // its beginning is compared here.
    const Step steps[] = {
        {{"sysaction", "powerOff", "-p", gcu}, 0, "Sending sysaction powerOff to " + gcu + "...\nCommand sent successfully.\n"},
        {{"query", "-p", gcu}, 3, querying},
        {{"sysaction", "powerOn", "--port", gcu}, 0, "Sending sysaction powerOn to " + gcu + "...\nCommand sent successfully.\n"},
        {{"query", "-p", gcu}, 0, {}},
        {{"sysaction", "vltMcuBoot", "-p" + gcu}, 0, "Sending sysaction vltMcuBoot to " + gcu + "...\nCommand sent successfully.\n"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.args.join(' ').toStdString());
        const CommandResult r = tool.run(step.args, sim.ports());
        FAIL_IF_PLACEHOLDER(r);
        expectPortsReturned(r, sim);
        EXPECT_EQ(r.exitCode, step.exitCode) << show(r);
        if (!step.out.isEmpty())
            EXPECT_EQ(r.out, step.out) << show(r);
        else
            EXPECT_TRUE(r.out.startsWith(querying + "Firmware versions:\n")) << show(r);
    }
    const QStringList actions = sim.logLines(0, "sysaction");
    // An ASSERT, because the next lines index the three entries. The two queries do not appear
    // among them.
    ASSERT_EQ(actions.size(), 3) << sim.log(0).toStdString();
    EXPECT_TRUE(actions[0].endsWith("sysaction 1 powerOff"));
    EXPECT_TRUE(actions[1].endsWith("sysaction 0 powerOn"));
    EXPECT_TRUE(actions[2].endsWith("sysaction 26 vltMcuBoot"));
    // The frame carries 1a, which is 26 in hexadecimal, the number logged for vltMcuBoot above.
    EXPECT_EQ(sim.logLines(0, "rx frame 24 0b 01 0c 1a f4 eb").size(), 1) << sim.log(0).toStdString();
    // Five commands ran, so five equal settings are expected, including one for the query the
    // powered-off module left unanswered.
    EXPECT_EQ(lineSettings(sim, 0), QStringList(5, "921600 8N1"));
}

TEST_F(CliDeviceCommands, SysactionUsageAndDeviceErrors)
{
    DevSim sim({"--product", "voran"});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString gcu = sim.ports()[0];
    const QString missing = QStringLiteral("/dev/pts/no-such-port");
    // The order counts: the error text below is built from this list and compared exactly, so a
    // new action has to be added at the position where the tool prints it.
    const QStringList names = {"powerOn", "powerOff", "controllerArm", "controllerDisarm", "spineArm", "spineDisarm",
                               "factoryReset", "basecamOn", "basecamOff", "fogEnable", "fogDisable", "gnssEnable",
                               "gnssDisable", "magEnable", "magDisable", "virtEnable", "virtDisable", "calibSensorGyro",
                               "calibSplitMag", "calibAccAlign", "calibImuMisalign", "calibAcc6Point",
                               "calibEncoderElField", "calibEncoderOffset", "calibExtGyroAlign", "calibStop", "vltMcuBoot"};
    // Action names are case-sensitive; "poweroff" is refused although powerOff exists.
    QString unknown = QStringLiteral("Error: unknown sysaction command \"poweroff\".\nSupported commands:\n");
    for (const QString &name : names)
        unknown += "  " + name + '\n';

    struct Case {
        QStringList args;
        int exitCode;
        QString out;
        QString err;
    };
    // The second and third cases fix the order of the checks: without a port even an unknown
    // action gets the --port message, and the list of names appears only once a port is given.
    const Case cases[] = {
        {{"sysaction", "poweroff", "-p", gcu}, 2, "", unknown},
        {{"sysaction", "powerOn"}, 2, "", "Error: --port is required.\n"},
        {{"sysaction", "noSuchAction"}, 2, "", "Error: --port is required.\n"},
        {{"sysaction"}, 2, "", "Error: sysaction requires a <command> argument. Use \"sysaction --help\" for usage.\n"},
        {{"sysaction", "powerOff", "-p", missing}, 3, "Sending sysaction powerOff to " + missing + "...\n",
         "Error: cannot open port " + missing + ": no such device\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandResult r = tool.run(c.args, sim.ports());
        FAIL_IF_PLACEHOLDER(r);
        expectPortsReturned(r, sim);
        EXPECT_EQ(r.exitCode, c.exitCode) << show(r);
        EXPECT_EQ(r.out, c.out) << show(r);
        EXPECT_EQ(r.err, c.err) << show(r);
    }
    // The bare text "rx" matches complete frames as well as skipped bytes, so no received data at
    // all may be logged after these runs.
    EXPECT_TRUE(sim.logLines(0, "rx").isEmpty()) << "usage errors must not reach the device\n" << sim.log(0).toStdString();
}

// A script reads standard output as one JSON document; with -v the log lines go to standard
// error, so the document stays whole.
TEST_F(CliDeviceCommands, JsonWithLogsKeepsStandardOutputOneDocumentAndLogsOnStandardError)
{
    DevSim sim({"--product", "vlt"});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    // The two commands also vary the log level and place --json before and after -v, so neither
    // order may disturb the output.
    const QList<QStringList> commands{{"scan", "--json", "-v", "fine"}, {"query", "-v", "finer", "--json", "-p", sim.ports()[0]}};
    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CommandResult r = tool.run(args, sim.ports());
        expectPortsReturned(r, sim);
        EXPECT_EQ(r.exitCode, 0) << show(r);
        QJsonParseError error;
        // fromJson reports an error for text after the end of the document, so a stray line
        // printed behind valid JSON fails here too.
        const QJsonDocument document = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << show(r);
        EXPECT_TRUE(document.isObject() || document.isArray()) << show(r);
        // A log line: "{HH:mm:ss.SSS} [{LEVEL}] {logger}: {message}".
        static const QRegularExpression logLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[[A-Z]+\\] "),
                                                QRegularExpression::MultilineOption);
        EXPECT_FALSE(r.out.contains(logLine)) << show(r);
        // Shows that logging was really on; otherwise the check on standard output would pass
        // simply because nothing was logged.
        EXPECT_TRUE(r.err.contains(logLine)) << show(r);
    }
}

} // namespace
} // namespace hv::e2e
