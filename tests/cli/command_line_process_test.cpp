// The command-line front end as users meet it: the real executable, its output and exit codes.
#include "support/tool_runner.h"

#include <QCoreApplication>
#include <QFile>

using hv::testing::ToolRunner;

namespace {

QByteArray goldenUsage()
{
    QFile file(qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/tests/cli/usage.golden"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

const QByteArray kVersionLine = "halvorine_update_tool 1.0.0\n";
const QByteArray kUsage = "@usage";

struct Case {
    QStringList args;
    int exitCode;
    QByteArray out; // kUsage: the golden usage text
    QByteArray err;
};

TEST(CommandLineProcess, GlobalOptionsAndDispatch)
{
    const QByteArray usage = goldenUsage();
    ASSERT_FALSE(usage.isEmpty());
    const QByteArray levels = "all, finest, finer, fine, info, warning, severe";
    const std::vector<Case> cases = {
        {{"help"}, 0, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"-h"}, 0, kUsage, ""},
        {{"-v", "fine", "help"}, 0, kUsage, ""},
        {{"help", "-v"}, 0, kUsage, ""},
        {{"--version"}, 0, kVersionLine, ""},
        // --version wins wherever it stands, also after a command word or a bad one.
        {{"scan", "--version"}, 0, kVersionLine, ""},
        {{"nonsense", "-v", "--version"}, 0, kVersionLine, ""},
        {{"-v"}, 2, "", "Error: no command provided. Use --help for usage.\n"},
        {{"-v", "info"}, 2, "", "Error: no command provided. Use --help for usage.\n"},
        // A word between "-v" and the command word is a level, or a mistyped one named as such.
        {{"-v", "debug", "scan"}, 2, "", "Error: \"debug\" is not a log level; -v takes one of " + levels + ".\n"},
        {{"-v", "bogus", "scan"}, 2, "", "Error: \"bogus\" is not a log level; -v takes one of " + levels + ".\n"},
        // Command words are case-sensitive; a slip gets the nearest word.
        {{"HELP"}, 2, "", "Error: unknown command \"HELP\".\nDid you mean \"help\"?\nUse --help for usage.\n"},
        {{"Scan"}, 2, "", "Error: unknown command \"Scan\".\nDid you mean \"scan\"?\nUse --help for usage.\n"},
        {{"updte", "--dry-run"}, 2, "", "Error: unknown command \"updte\".\nDid you mean \"update\"?\nUse --help for usage.\n"},
        {{"install"}, 2, "", "Error: unknown command \"install\".\nUse --help for usage.\n"},
        {{"help", "scna"}, 2, "", "Error: unknown help topic \"scna\".\nUse --help for usage.\n"},
        {{"help", "flsh"}, 2, "", "Error: unknown help topic \"flsh\".\nDid you mean \"flash\"?\nUse --help for usage.\n"},
        {{""}, 2, "", "Error: unknown command \"\".\nUse --help for usage.\n"},
        {{"--port=COM3"}, 2, "", "Error: unknown command \"--port=COM3\".\nUse --help for usage.\n"},
    };
    ToolRunner home;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const auto run = home.runExact(c.args);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out.toStdString(), (c.out == kUsage ? usage : c.out).toStdString());
        EXPECT_EQ(run.err.toStdString(), c.err.toStdString());
    }
}

// "help COMMAND" is that command's own help; "help targets" the project id table, which the
// general help leaves out; the help speaks of this platform's program and ports.
TEST(CommandLineProcess, HelpTopics)
{
    ToolRunner home;
    for (const char *command : {"update", "scan", "query", "sysaction", "flash", "releases"}) {
        SCOPED_TRACE(command);
        const auto viaHelp = home.runExact({QStringLiteral("help"), QString::fromLatin1(command)});
        const auto viaOption = home.runExact({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(viaHelp.exitCode, 0);
        EXPECT_EQ(viaHelp.out, viaOption.out);
        EXPECT_TRUE(viaHelp.out.startsWith("Usage: halvorine_update_tool " + QByteArray(command))) << viaHelp.out.toStdString();
        EXPECT_FALSE(viaHelp.out.contains(".exe"));
        EXPECT_FALSE(viaHelp.out.contains("COM port"));
    }
    const auto targets = home.runExact({QStringLiteral("help"), QStringLiteral("targets")});
    EXPECT_EQ(targets.exitCode, 0);
    EXPECT_TRUE(targets.out.contains("  25     VLT_GCU_ID                   ")) << targets.out.toStdString();
    EXPECT_FALSE(goldenUsage().contains("VLT_GCU_ID   "));
    const auto flash = home.runExact({QStringLiteral("help"), QStringLiteral("flash")});
    EXPECT_TRUE(flash.out.contains("  Local file:        ./firmware/gcu.bin\n")) << flash.out.toStdString();
}

// A release address the tool cannot use ends every command that would fetch from it before it
// scans or fetches anything (it used to hang after the scan).
TEST(CommandLineProcess, UnusableReleaseAddressIsRefusedAtOnce)
{
    ToolRunner home;
    for (const char *address : {"http://127.0.0.1:9/", "ftp://127.0.0.1/x", "garbage"}) {
        for (const QStringList &args : {QStringList{"update", "--dry-run"}, QStringList{"releases"},
                                        QStringList{"flash", "vlt:pkg:25", "-p", "/dev/null"}}) {
            SCOPED_TRACE(std::string(address) + " " + args.join(QLatin1Char(' ')).toStdString());
            QProcessEnvironment env = home.environment();
            env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), QString::fromLatin1(address));
            const auto run = home.runExact(args, env);
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_TRUE(run.err.contains("Error: HALVORINE_RELEASE_URL must be an https:// or file:// address; it is \"" +
                                         QByteArray(address))) << run.err.toStdString();
            EXPECT_FALSE(run.out.contains("Scanning")) << run.out.toStdString();
        }
    }
}

TEST(CommandLineProcess, LevelWordIsCaseInsensitiveAndConsumed)
{
    // "-v FINE" consumes the level, so the command word is what follows it.
    ToolRunner home;
    for (const QString &level : {QStringLiteral("FINE"), QStringLiteral("Warning"), QStringLiteral("all")}) {
        const auto run = home.runExact({QStringLiteral("-v"), level, QStringLiteral("bogus")});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.toStdString(), "Error: unknown command \"bogus\".\nUse --help for usage.\n") << level.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
