// The build without the desktop interface (HALVORINE_DESKTOP=OFF), seen from outside: started
// without arguments it says the desktop is missing and shows the usage; it loads no GUI library.
#include "support/tool_runner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using hv::testing::ToolRunner;

namespace {

TEST(HeadlessBuild, NoArgumentsSaysTheDesktopIsMissingAndShowsTheUsage)
{
    ToolRunner home;
    const auto run = home.runExact({});
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, QByteArray());
    const QString err = run.errText();
    EXPECT_TRUE(err.startsWith(QStringLiteral("The desktop interface is not part of this build: give a command.\n"
                                              "Halvorine Update Tool CLI\n")))
        << err.toStdString();
    // Nothing was started: no log was written for a run that did nothing.
    EXPECT_FALSE(QFileInfo::exists(home.logFile()));
    // The whole usage, as "help" prints it, follows the one line.
    const auto help = home.runExact({QStringLiteral("help")});
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_EQ(err.section(QLatin1Char('\n'), 1), help.outText());
}

TEST(HeadlessBuild, LinksNoGuiLibrary)
{
    // The configuration did not even look for them.
    QFile cache(qEnvironmentVariable("HALVORINE_TEST_BIN_DIR") + QStringLiteral("/CMakeCache.txt"));
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    const QByteArray settings = cache.readAll();
    for (const char *package : {"Qt6Gui_DIR", "Qt6Qml_DIR", "Qt6Quick_DIR"})
        EXPECT_FALSE(settings.contains(package)) << package << " in CMakeCache.txt";

    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {hv::testing::toolPath()});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(libraries.contains(QStringLiteral("libQt6Core.so"))) << libraries.toStdString();
    for (const char *gui : {"libQt6Gui", "libQt6Qml", "libQt6Quick", "libGL", "libEGL", "libxcb"})
        EXPECT_FALSE(libraries.contains(QLatin1String(gui))) << gui << " in\n" << libraries.toStdString();
    // Nor is there a desktop module beside it to load later.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(hv::testing::toolPath()).absolutePath() +
                                   QStringLiteral("/libhalvorine_desktop.so")));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
