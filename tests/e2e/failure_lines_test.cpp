// What the user reads when a command fails: for each cause, the sentence on standard error and
// the exit code of the real halvorine_update_tool. A failure names its cause in plain words (not
// an internal error name), and a module that failed is named with where its flash stood, why,
// and the command line that retries it.
#include "e2e/refused_flash.h"
#include "support/demo_mirror.h"
#include "support/devsim_process.h"
#include "support/module_image.h"
#include "support/tool_runner.h"

#include "registry/project_ids.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using registry::HalvorineProjectIds;
using registry::ImageLayout;

// A local port nothing listens on: bound once, then let go.
int closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 9;
    const int port = server.serverPort();
    server.close();
    return port;
}

struct Case {
    const char *name;
    QStringList args;
    QMap<QString, QString> environment;
    int exitCode;
    QString err; // standard error, exactly
};

// Causes met before any device is reached: the release storage, the ports, the display.
TEST(FailureLines, CausesBeforeAnyDeviceIsReached)
{
    QTemporaryDir scratch;
    const QString missingFolder = scratch.path() + QStringLiteral("/no-mirror");
    const QString missingUrl = QUrl::fromLocalFile(missingFolder).toString() + QLatin1Char('/');
    const QString refused = QStringLiteral("https://127.0.0.1:%1/").arg(closedPort());
    const QString unusable = QStringLiteral("Error: HALVORINE_RELEASE_URL must be an https:// or file:// address; it is "
                                            "\"http://127.0.0.1:9/\".\n");
    const Case cases[] = {
        {"a local release folder that is not there", {"releases"}, {{"HALVORINE_RELEASE_URL", missingUrl}}, 2,
         QStringLiteral("Error: the release folder %1/ does not exist or is not a folder.\n").arg(missingFolder)},
        {"the same before an update scans", {"update", "--dry-run"}, {{"HALVORINE_RELEASE_URL", missingUrl}}, 2,
         QStringLiteral("Error: the release folder %1/ does not exist or is not a folder.\n").arg(missingFolder)},
        {"an address without TLS", {"update", "--dry-run"}, {{"HALVORINE_RELEASE_URL", "http://127.0.0.1:9/"}}, 2, unusable},
        {"a server that refuses the connection", {"releases"}, {{"HALVORINE_RELEASE_URL", refused}}, 4,
         QStringLiteral("Error: failed to fetch releases from server for vrn_controller: %1firmware/vrn_controller/"
                        "releases.json: Connection refused.\n")
             .arg(refused)},
        // The runner's own storage is an empty mirror: no release list there.
        {"a release list that is not there", {"releases", "--product", "vlt"}, {}, 4,
         "Error: failed to fetch releases from server for vlt: the server answered 404 (not found).\n"},
        {"a channel that does not exist", {"releases", "--channel", "bogus"}, {}, 2,
         "Error: unknown channel \"bogus\". Channels: release, patch, beta, internal.\n"},
        {"a port that will not open, asked directly", {"query", "-p", "/dev/null"}, {}, 3,
         "Error: cannot open port /dev/null: Inappropriate ioctl for device\n"},
        {"the only port will not open during an update", {"update", "--dry-run"}, {{"HALVORINE_SERIAL_PORTS", "/dev/null"}}, 3,
         "Error: no complete product found. Could not open /dev/null (Inappropriate ioctl for device).\n"},
        {"the desktop without a display", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, 1,
         "Error: no display for the desktop interface (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
         "The command line works without one: see \"halvorine_update_tool --help\".\n"},
    };
    ToolRunner tool;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = tool.environment();
        for (auto it = c.environment.begin(); it != c.environment.end(); ++it) {
            if (it.value().isEmpty())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        const ToolRun run = tool.runExact(c.args, env);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errText().toStdString();
        EXPECT_EQ(run.errText().toStdString(), c.err.toStdString());
    }
}

// A module that refuses to write its flash: named, with where the flash stood, the plain cause
// and the command that retries it, for the flash command and for an update (after its attempts).
TEST(FailureLines, AModuleThatCannotWriteItsFlash)
{
    ASSERT_TRUE(DemoMirror::instance().error.isEmpty()) << DemoMirror::instance().error.toStdString();
    QTemporaryDir files;
    const QString gcu = writeFileIn(files, "gcu.bin", moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 8192, {2}));
    const QString cause = QStringLiteral("the module could not write its flash memory (module status 10)");
    {
        SCOPED_TRACE("flash");
        DevSim sim({"--product", "voran", "--fault", "0:failFlashes=1"});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const CommandResult r = ToolRunner().run({"flash", gcu, "-p", sim.ports()[0]}, sim.ports());
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_EQ(r.err, QStringLiteral("Error: Flash failed or was cancelled\nGimbal Control Unit failed at the start: %1; "
                                        "to retry, run: halvorine_update_tool flash %2 -p %3\n")
                             .arg(cause, gcu, sim.ports()[0]));
    }
    {
        SCOPED_TRACE("update");
        DevSim sim({"--product", "voran", "--fault", "0:failFlashes=4"});
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
        const CommandResult r = runner.run({"update", "--yes", "--advanced", "-t", "GCU_ID"}, sim.ports(), 120s);
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_EQ(r.err, QStringLiteral("Error: Gimbal Control Unit failed at the start after 4 attempts: %1; to retry, run: "
                                        "halvorine_update_tool update --yes --advanced -t GCU_ID\n")
                             .arg(cause));
    }
}

} // namespace
} // namespace hv::e2e
