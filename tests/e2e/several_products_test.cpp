// Several products on one bench, one of them chosen: the real halvorine_update_tool against
// halvorine_devsim playing a VORAN beside a VORAN LT on plain pseudo-terminals (whose Basecam
// controllers answer alike) and two VORAN LTs in folders of links, with a file:// release mirror.
// Where a sysfs tree (the simulator's --sysfs) records which USB device each terminal belongs to,
// the ports pair themselves; where nothing does, the tool names the products it could be and the command line
// that chooses each, and -p chooses.
#include "support/devsim_process.h"
#include "support/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using namespace std::chrono_literals;

// One mirror for the whole test program (scripts/make_release_mirror).
class Mirror {
public:
    static const Mirror &instance()
    {
        static Mirror mirror;
        return mirror;
    }
    QString url() const { return QUrl::fromLocalFile(m_dir.path()).toString() + QLatin1Char('/'); }
    QString error;

private:
    Mirror()
    {
        QProcess script;
        script.start(QStringLiteral("bash"), {QString::fromLocal8Bit(qgetenv("HALVORINE_SOURCE_DIR")) +
                                                  QStringLiteral("/scripts/make_release_mirror"),
                                              QString::fromLocal8Bit(qgetenv("HALVORINE_TEST_BIN_DIR")), m_dir.path()});
        if (!script.waitForFinished(120000) || script.exitCode() != 0)
            error = QString::fromUtf8(script.readAllStandardError());
    }
    QTemporaryDir m_dir;
};

class SeveralProducts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Mirror::instance().error.isEmpty()) << Mirror::instance().error.toStdString(); }

    // A run of the tool against `ports`, with the USB devices recorded under `sysfs` when given.
    CommandResult run(const QStringList &args, const QStringList &ports, const QString &sysfs = {})
    {
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), Mirror::instance().url());
        if (!sysfs.isEmpty())
            runner.setEnvironment(QStringLiteral("HALVORINE_TEST_SYSFS_ROOT"), sysfs);
        const CommandResult r = runner.run(args, ports, 180s);
        EXPECT_FALSE(r.crashedOrTimedOut) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(' ').toStdString();
        EXPECT_TRUE(r.portsLeftExclusive.isEmpty()) << r.portsLeftExclusive.join(' ').toStdString();
        return r;
    }
    // The versions the modules behind `port` report (query --json).
    QJsonArray versions(const QString &port, const QStringList &ports)
    {
        const CommandResult r = run({"query", "-p", port, "--json"}, ports);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value("versions").toArray();
    }
    static QString show(const CommandResult &r) { return r.out + "\n---\n" + r.err; }
};

// Ports 0 and 1 are the VORAN's (GCU_ID, BC_MCU_ID), 2 and 3 the VORAN LT's (VLT_GCU_ID, BC_MCU_ID).
TEST_F(SeveralProducts, AVoranBesideAVoranLtOnPlainPortsIsChosenByItsUSBDeviceOrItsPorts)
{
    QTemporaryDir dir;
    const QString sysfs = dir.filePath("sys");
    DevSim sim({"--product", "voran", "--product", "vlt", "--sysfs", sysfs});
    const QStringList ports = sim.ports();
    ASSERT_EQ(ports.size(), 4) << sim.error().toStdString();
    const QString voranPorts = ports[0] + "," + ports[1], vltPorts = ports[2] + "," + ports[3];

    // Nothing tells the two Basecam ports apart: every port is still listed with what answered,
    // the document's error follows, then each product the ports could make with its command.
    const CommandResult ambiguousScan = run({"scan"}, ports);
    EXPECT_EQ(ambiguousScan.exitCode, 3) << show(ambiguousScan).toStdString();
    for (const QString &line : {ports[0] + " GCU_ID (2)", ports[1] + " BC_MCU_ID (11)", ports[2] + " VLT_GCU_ID (25)",
                                ports[3] + " BC_MCU_ID (11)"})
        EXPECT_TRUE(ambiguousScan.out.contains(line + "\n")) << line.toStdString() << "\n" << show(ambiguousScan).toStdString();
    EXPECT_TRUE(ambiguousScan.err.startsWith(
        "Error: Multiple ports with the same project Id connected. Ambiguoius product selection\n"))
        << ambiguousScan.err.toStdString();
    for (const QString &choice : {"  VORAN Gimbal: GCU_ID on " + ports[0] + ", BC_MCU_ID on " + ports[1] + "\n" +
                                      "    halvorine_update_tool update -p " + voranPorts + "\n",
                                  "  VORAN LT Gimbal: VLT_GCU_ID on " + ports[2] + ", BC_MCU_ID on " + ports[3] + "\n" +
                                      "    halvorine_update_tool update -p " + vltPorts + "\n"})
        EXPECT_TRUE(ambiguousScan.err.contains(choice)) << ambiguousScan.err.toStdString();
    EXPECT_EQ(ambiguousScan.err.count("halvorine_update_tool update -p"), 4) << "each pairing of the two Basecam ports";

    const CommandResult json = run({"scan", "--json"}, ports);
    EXPECT_EQ(json.exitCode, 3);
    const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(doc.value("ports").toArray().size(), 4) << json.out.toStdString();
    ASSERT_TRUE(doc.value("products").isArray()) << "products is never null";
    EXPECT_TRUE(doc.value("products").toArray().isEmpty());
    EXPECT_EQ(doc.value("error").toString(), "Multiple ports with the same project Id connected. Ambiguoius product selection");
    const QJsonArray choices = doc.value("choices").toArray();
    ASSERT_EQ(choices.size(), 4) << json.out.toStdString();
    EXPECT_EQ(choices[0].toObject().value("product").toString(), "voran");
    EXPECT_EQ(choices[0].toObject().value("command").toString(), "halvorine_update_tool update -p " + voranPorts);

    // An update of either kind, dry or not, stops as the scan does (exit 3), the user's options kept
    // in the commands; --product voran says plainly that its ports must be named.
    for (const QStringList &args : {QStringList{"update", "--dry-run"}, QStringList{"update", "--product", "voran", "--yes"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CommandResult r = run(args, ports);
        EXPECT_EQ(r.exitCode, 3) << show(r).toStdString();
        EXPECT_TRUE(r.err.startsWith("Error: Multiple ports with the same project Id connected. Ambiguoius product selection\n"))
            << r.err.toStdString();
        const QString kept = args.contains("--dry-run") ? "--dry-run" : "--yes";
        EXPECT_TRUE(r.err.contains("    halvorine_update_tool update " + kept + " -p " + voranPorts + "\n")) << r.err.toStdString();
        EXPECT_EQ(r.err.contains("VORAN LT Gimbal:"), args.contains("--dry-run")) << r.err.toStdString();
        if (args.contains("--product")) {
            EXPECT_TRUE(r.err.contains("The system does not say which of these ports belong to the VORAN Gimbal; choose its "
                                       "ports with -p:\n"))
                << r.err.toStdString();
        }
    }
    for (int port = 0; port < 4; ++port)
        EXPECT_TRUE(sim.logLines(port, "segment").isEmpty()) << "port " << port;

    // With the USB devices known, the scan lists both products and how to update each.
    const CommandResult paired = run({"scan"}, ports, sysfs);
    EXPECT_EQ(paired.exitCode, 0) << show(paired).toStdString();
    EXPECT_TRUE(paired.out.contains("Matched products:\n  VORAN Gimbal\n    GCU_ID -> " + ports[0] + "\n    BC_MCU_ID -> " +
                                    ports[1] + "\n  VORAN LT Gimbal\n    VLT_GCU_ID -> " + ports[2] + "\n    BC_MCU_ID -> " +
                                    ports[3] + "\n"))
        << show(paired).toStdString();
    EXPECT_TRUE(paired.out.contains("    halvorine_update_tool update --product vlt\n")) << paired.out.toStdString();

    // --product voran updates the VORAN through its own ports and leaves the VORAN LT as it was.
    const QJsonArray vltBefore = versions(ports[2], ports);
    const QJsonArray voranBefore = versions(ports[0], ports);
    const CommandResult voran = run({"update", "--product", "voran", "--yes"}, ports, sysfs);
    EXPECT_EQ(voran.exitCode, 0) << show(voran).toStdString();
    EXPECT_FALSE(sim.waitForLines(0, "activated").isEmpty()) << sim.log(0).toStdString();
    for (const int port : {2, 3})
        EXPECT_TRUE(sim.logLines(port, "segment").isEmpty() && sim.logLines(port, "bootloader").isEmpty()) << sim.log(port).toStdString();
    EXPECT_EQ(versions(ports[2], ports), vltBefore);
    const QJsonArray voranAfter = versions(ports[0], ports);
    EXPECT_NE(voranAfter, voranBefore);

    // -p names the VORAN LT's ports, with nothing known of USB devices: only those are scanned and
    // updated; the VORAN keeps what it had.
    const CommandResult vlt = run({"update", "-p", vltPorts, "--yes"}, ports);
    EXPECT_EQ(vlt.exitCode, 0) << show(vlt).toStdString();
    EXPECT_FALSE(sim.waitForLines(2, "activated").isEmpty()) << sim.log(2).toStdString();
    EXPECT_NE(versions(ports[2], ports), vltBefore);
    EXPECT_EQ(versions(ports[0], ports), voranAfter);
}

// Two of a kind, each in its folder of links: the scan lists both with the folder that chooses
// each, an update without a choice names them, and -p with one folder updates that one alone.
TEST_F(SeveralProducts, TwoVoranLtsInFoldersOfLinksAreChosenByTheirFolder)
{
    QTemporaryDir dir;
    const QString links = dir.filePath("links");
    DevSim sim({"--links", links, "--product", "vlt", "--product", "vlt"});
    ASSERT_EQ(sim.ports(), QStringList{links}) << sim.error().toStdString();

    const CommandResult scan = run({"scan"}, sim.ports());
    EXPECT_EQ(scan.exitCode, 0) << show(scan).toStdString();
    EXPECT_EQ(scan.out.count("  VORAN LT Gimbal\n"), 2) << scan.out.toStdString();
    for (const char *folder : {"vlt0", "vlt1"})
        EXPECT_TRUE(scan.out.contains(QStringLiteral("    halvorine_update_tool update -p %1/%2\n").arg(links, folder)))
            << scan.out.toStdString();

    const CommandResult unchosen = run({"update", "--dry-run", "--product", "vlt"}, sim.ports());
    EXPECT_EQ(unchosen.exitCode, 2) << show(unchosen).toStdString();
    EXPECT_TRUE(unchosen.err.startsWith("Error: several products found (vlt, vlt); choose one with -p.\n")) << unchosen.err.toStdString();
    EXPECT_TRUE(unchosen.err.contains(QStringLiteral("    halvorine_update_tool update --dry-run -p %1/vlt1\n").arg(links)))
        << unchosen.err.toStdString();

    const QString vlt0 = links + "/vlt0/port0";
    const QJsonArray untouched = versions(vlt0, sim.ports());
    const CommandResult r = run({"update", "-p", links + "/vlt1", "--yes"}, sim.ports());
    EXPECT_EQ(r.exitCode, 0) << show(r).toStdString();
    EXPECT_TRUE(r.out.contains("Connecting to VORAN LT Gimbal on " + links + "/vlt1/port0")) << r.out.toStdString();
    EXPECT_FALSE(sim.waitForLines(2, "activated").isEmpty()) << sim.log(2).toStdString();
    EXPECT_TRUE(sim.logLines(0, "segment").isEmpty()) << sim.log(0).toStdString();
    EXPECT_EQ(versions(vlt0, sim.ports()), untouched);
}

} // namespace
} // namespace hv::e2e
