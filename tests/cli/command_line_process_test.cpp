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
    const QByteArray unknownDebug = "Error: unknown command \"debug\".\nUse --help for usage.\n";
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
        // "debug" is no level: console logging at INFO, and "debug" becomes the command word.
        {{"-v", "debug", "scan"}, 2, "", unknownDebug},
        {{"HELP"}, 2, "", "Error: unknown command \"HELP\".\nUse --help for usage.\n"},
        {{"Scan"}, 2, "", "Error: unknown command \"Scan\".\nUse --help for usage.\n"},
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
