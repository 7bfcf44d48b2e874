/*
 * Checks the sysaction command from both ends: the bytes a fake serial device receives, and the
 * texts and exit codes the user sees. One test sends an action through a pseudo-terminal and then
 * tries a port that doesn't exist. The other walks through wrong argument lists and the help text,
 * with no device at all.
 */
#include "support/tool_runner.h"
#include "support/pty_device.h"

#include <gtest/gtest.h>

using namespace hv::testing;

namespace {

TEST(SysactionCommandTest, SendsTheActionFrame)
{
    ToolRunner home;
    PtyDevice device;
    const auto run = runWithPorts(home, {"sysaction", "vltMcuBoot", "-p", device.path()}, {});
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(run.outText(), "Sending sysaction vltMcuBoot to " + device.path() + "...\nCommand sent successfully.\n");
    const QByteArray frame = QByteArray::fromHex("240b010c1af4eb");
    // The bytes may reach the fake device's buffer after the tool has exited, so wait for the full
    // length first. The exact comparison after it also catches extra bytes that have arrived.
    EXPECT_TRUE(waitUntil([&] { return device.received.size() >= frame.size(); }, std::chrono::seconds(2)));
    EXPECT_EQ(device.received.toHex(), frame.toHex());

    // A port that can't be opened gives 3, unlike the 2 for usage errors below.
    const auto missing = runWithPorts(home, {"sysaction", "powerOn", "-p", "/dev/hv-missing-port"}, {});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.errText(), "Error: cannot open port /dev/hv-missing-port: no such device\n");
}

TEST(SysactionCommandTest, UsageErrorsInTheirOrder)
{
    ToolRunner home;
    // The rows pin the order of the checks: "bogus" without a port reports the missing port, so
    // the port is checked before the name. Names are case-sensitive, as "poweroff" is refused
    // although powerOff exists.
    const struct {
        QStringList args;
        const char *firstErrorLine;
        int errorLines;
    } cases[] = {
        {{"sysaction"}, "Error: sysaction requires a <command> argument. Use \"sysaction --help\" for usage.", 1},
        {{"sysaction", "powerOn"}, "Error: --port is required.", 1},
        {{"sysaction", "bogus"}, "Error: --port is required.", 1},
        {{"sysaction", "poweroff", "-p", "COM3"}, "Error: unknown sysaction command \"poweroff\".", 29},
        {{"sysaction", "powerOn", "-p", "COM3", "--json"}, "Error: ", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto run = runWithPorts(home, c.args, {});
        EXPECT_EQ(run.exitCode, 2);
        // Blank lines are dropped, so errorLines counts just lines with text.
        const QStringList lines = run.errText().split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), c.errorLines) << run.errText().toStdString();
        EXPECT_TRUE(lines[0].startsWith(QLatin1String(c.firstErrorLine))) << lines[0].toStdString();
    }

    const auto help = runWithPorts(home, {"sysaction", "--help"}, {});
    EXPECT_EQ(help.exitCode, 0);
    const QStringList lines = help.outText().split('\n');
    const qsizetype actionsAt = lines.indexOf("Available sys actions:");
    ASSERT_GT(actionsAt, 0);
    // Two names stand on a line, so 27 names take 13 full lines and a 14th with one name.
    EXPECT_EQ(lines[actionsAt + 1], "  powerOn                   powerOff");
    EXPECT_EQ(lines[actionsAt + 14].trimmed(), "vltMcuBoot") << "the 27th name stands alone";
    EXPECT_EQ(lines.size(), actionsAt + 16) << "14 lines of actions, then the final line break";
}

} // namespace
