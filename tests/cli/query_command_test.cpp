/*
 * Runs the query command, and sysaction where the two share the port rules, against devices played
 * by PtyDevice. Each run is judged by its exit code, its exact output and, where a device takes
 * part, by what that device received. A device answers through its onPacket callback, which is set
 * before the run because the request arrives during it. Exit code 2 stands for a usage error and 3
 * for a device or port that fails.
 */
#include "support/tool_runner.h"
#include "sapi/firmware_version_report.h"
#include "support/pty_device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace hv::testing;
using hv::sapi::FirmwareVersionEntry;
using hv::sapi::FirmwareVersionReport;

namespace {

const FirmwareVersionReport kReport({
    FirmwareVersionEntry{6, 1, 4, 0, 2, 1, 0},            // COPROC_ID 1.4.0 rc 2
    FirmwareVersionEntry{5, 2, 0, 31, std::nullopt, 0, 101}, // WHEELS_ID, not mapped here
    FirmwareVersionEntry{99, 0, 1, 0, std::nullopt, 0, 0},  // not a project id
});

void answerVersions(PtyDevice &device)
{
    device.onPacket = [](PtyDevice &d, const hv::sapi::SapiPacket &p) {
        // Only command 9 gets an answer, the report in a packet with command 10; other packets are
        // recorded without a reply.
        if (p.commandId == 9)
            d.sendPacket(10, kReport.payload());
    };
}

TEST(QueryCommandTest, PrintsTheReportInOrder)
{
    ToolRunner home;
    PtyDevice device;
    answerVersions(device);
    const auto run = runWithPorts(home, {"query", "-p", device.path(), "--clear-cache"}, {});
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(run.outText(), "Querying " + device.path() + "...\n"
                             "Requesting firmware versions with cache clear enabled...\n"
                             "Firmware versions:\n"
                             "  6    COPROC_ID                    1.4.0.2\n"
                             "  5    WHEELS_ID                    2.0.31\n"
                             "  99   UNKNOWN(99)                  0.1.0\n");
    ASSERT_EQ(device.packets.size(), 1u);
    // The request carries a single byte, 1 with --clear-cache and 0 without it, as the second run
    // below confirms.
    EXPECT_EQ(device.packets[0].payload, QByteArray(1, 1)) << "clear-cache sets the request byte";

    // The same device serves this run too and its packet list keeps growing, so the later check
    // looks at the last packet.
    const auto json = runWithPorts(home, {"query", "--port=" + device.path(), "--json"}, {});
    EXPECT_EQ(json.exitCode, 0);
    const QJsonArray versions = QJsonDocument::fromJson(json.out).object()["versions"].toArray();
    // This must stop the test on failure, because the lines below index the three entries.
    ASSERT_EQ(versions.size(), 3) << json.outText().toStdString();
    EXPECT_EQ(versions[0].toObject()["version"].toString(), "1.4.0.2");
    EXPECT_EQ(versions[1].toObject()["enumOrAxisId"].toInt(), 101);
    // An ID without a known name is null in JSON, while the text output writes UNKNOWN(99).
    EXPECT_TRUE(versions[2].toObject()["name"].isNull());
    EXPECT_EQ(device.packets.back().payload, QByteArray(1, 0));
}

// Every way the device can fail the query ends with exit 3, the did-not-respond message, and no
// wait beyond the 2 s report time-out.
TEST(QueryCommandTest, DeviceFailuresEndWithExitThree)
{
    ToolRunner home;
    // The silent device gets no callback, so the request reaches it and stays unanswered.
    PtyDevice silent, vanishing, garbled;
    vanishing.onPacket = [](PtyDevice &d, const hv::sapi::SapiPacket &) { d.hangUp(); };
    garbled.onPacket = [](PtyDevice &d, const hv::sapi::SapiPacket &) {
        QByteArray frame = hv::sapi::encodeSapiPacket({10, kReport.payload()});
        // The XOR always changes the byte, so the frame differs from a valid answer in its last
        // byte alone.
        frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x55);
        d.send(frame);
    };
    // The bounds tell waiting from noticing. A silent device must use up the 2 s time-out, with
    // 100 ms of slack, while a hang-up, a damaged answer or a missing port must end the run in
    // under 1.9 s.
    const struct {
        const char *what;
        QString port;
        qint64 minMs;
        qint64 maxMs;
        QString error; // what a port that cannot be opened says instead of the unanswered request
    } cases[] = {
        {"silent", silent.path(), 1900, 6000, {}},
        {"vanishes mid-request", vanishing.path(), 0, 1900, {}},
        {"damaged answer", garbled.path(), 0, 1900, {}},
        {"missing", QStringLiteral("/dev/hv-missing-port"), 0, 1900,
         QStringLiteral("Error: cannot open port /dev/hv-missing-port: no such device\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Even at the finest log level, stderr must hold the error line and nothing else.
        const auto run = runWithPorts(home, {"query", "-p", c.port, "-v", "finest"}, {});
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.errText(), c.error.isEmpty() ? "Error: " + c.port + " did not respond to a Halvorine firmware version request.\n"
                                                   : c.error);
        EXPECT_GE(run.elapsedMs, c.minMs);
        EXPECT_LE(run.elapsedMs, c.maxMs) << run.outText().toStdString();
    }
}

// A repeated --port takes its last value, in every spelling and for every command that has one;
// the port given first is never touched.
TEST(QueryCommandTest, ARepeatedPortOptionUsesTheLastOne)
{
    ToolRunner home;
    PtyDevice first, last;
    // The first device would answer as well, so a run that wrongly used it would succeed and be
    // caught only by the printed path and the check that it received nothing.
    answerVersions(first);
    answerVersions(last);
    const struct {
        QStringList args;
        QString expectedOut;
    } cases[] = {
        {{"query", "-p", first.path(), "-p", last.path()}, "Querying " + last.path() + "...\n"},
        {{"query", "--port=" + first.path(), "--json", "-p" + last.path()}, "{"},
        {{"sysaction", "vltMcuBoot", "-p", first.path(), "--port", last.path()},
         "Sending sysaction vltMcuBoot to " + last.path() + "...\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Packets pile up over the cases, so a new one shows as growth over this count.
        const qsizetype before = qsizetype(last.packets.size());
        const auto run = runWithPorts(home, c.args, {});
        EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
        EXPECT_TRUE(run.outText().startsWith(c.expectedOut)) << run.outText().toStdString();
        // The last packet may not have been handled here when the run returns, hence the wait of
        // up to 2 s.
        EXPECT_TRUE(waitUntil([&] { return qsizetype(last.packets.size()) > before; }, std::chrono::seconds(2)));
    }
    EXPECT_TRUE(first.received.isEmpty());

    // The last value decides even when it is the one that cannot work.
    const auto run = runWithPorts(home, {"query", "-p", first.path(), "-p", "/dev/hv-missing-port"}, {});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.errText(), "Error: cannot open port /dev/hv-missing-port: no such device\n");
    EXPECT_TRUE(first.received.isEmpty());
}

TEST(QueryCommandTest, UsageErrorsComeBeforeAnyPortIsOpened)
{
    ToolRunner home;
    const auto noPort = runWithPorts(home, {"query"}, {});
    EXPECT_EQ(noPort.exitCode, 2);
    EXPECT_EQ(noPort.errText(), "Error: --port is required. Use \"query --help\" for usage.\n");
    // A value of blanks counts as empty, as "--port= " shows, and gets a different message from an
    // option that is missing altogether.
    for (const QStringList &empty : {QStringList{"query", "-p", ""}, QStringList{"query", "--port= "},
                                     QStringList{"sysaction", "powerOn", "-p", ""}}) {
        const auto run = runWithPorts(home, empty, {});
        EXPECT_EQ(run.exitCode, 2) << empty.join(' ').toStdString();
        EXPECT_EQ(run.errText(), "Error: --port must name a port; it is empty.\n");
    }
    // The flag error comes first, so it does not matter whether COM3 exists: the code is 2 and not
    // 3.
    const auto badFlag = runWithPorts(home, {"query", "-p", "COM3", "--json=yes"}, {});
    EXPECT_EQ(badFlag.exitCode, 2);
    EXPECT_TRUE(badFlag.errText().startsWith("Error: "));
    // Asking for help succeeds although the required --port is missing.
    const auto help = runWithPorts(home, {"query", "-h"}, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.outText().startsWith("Usage: halvorine_update_tool query -p <port> [options]\n\n"
                                          "Queries firmware versions from a Halvorine device.\n\n"));
    EXPECT_TRUE(help.outText().contains("--json"));
}

} // namespace
