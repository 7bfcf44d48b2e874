// `update --watch` of the real executable over a ports folder that holds more than ports.
#include "support/async_test_support.h"
#include "support/folder_entries.h"
#include "support/pty_device.h"
#include "support/tool_runner.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace hv::testing;

namespace {

// The watch looks at the folder every second for as long as it runs. Beside a silent terminal
// the folder holds a FIFO with a writer waiting on it and hundreds of files: none is ever probed,
// and the FIFO never opened (its writer stays blocked through every look). A file that turns
// into a link to a terminal is probed once the watch looks again.
TEST(BenchCommandWatch, FolderEntriesThatAreNoPortsAreNeverProbedUntilOneBecomesAPort)
{
    ToolRunner home;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PtyDevice first, later;
    ASSERT_TRUE(QFile::link(first.path(), dir.filePath("port0")));
    BlockedFifoWriter fifo(dir.filePath("fifo"));
    ASSERT_TRUE(fifo.started());
    for (int i = 0; i < 300; ++i) {
        QFile file(dir.filePath(QStringLiteral("file%1").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString port1 = dir.filePath("port1");
    {
        QFile file(port1);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a file, for now\n");
    }
    // A silent terminal gets the three probes in turn; the last is the bootloader's sync byte.
    const auto probed = [](const PtyDevice &terminal) { return terminal.received.endsWith('\x7f'); };
    bool blockedThroughout = true;
    const CommandResult r = home.run({"update", "--watch", "--yes", "-v", "fine"}, {dir.path()}, 90s, [&](qint64 pid) {
        EXPECT_TRUE(waitUntil([&] { return probed(first); }, 30s)) << "the terminal there from the start";
        blockedThroughout = blockedThroughout && fifo.stillBlocked();
        ASSERT_TRUE(QFile::remove(port1));
        ASSERT_TRUE(QFile::link(later.path(), port1));
        EXPECT_TRUE(waitUntil([&] { return probed(later); }, 30s)) << "the file turned into a link to a terminal";
        blockedThroughout = blockedThroughout && fifo.stillBlocked();
        ::kill(pid_t(pid), SIGINT);
    });
    EXPECT_FALSE(r.crashedOrTimedOut) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(' ').toStdString();
    // The run's log lines (-v fine) name every port probed.
    EXPECT_TRUE(r.out.contains("Scanning port " + port1 + " as Halvorine")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(dir.filePath("fifo"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(dir.filePath("file"))) << r.out.toStdString();
    EXPECT_TRUE(blockedThroughout && fifo.stillBlocked()) << "the FIFO was opened";
    EXPECT_TRUE(fifo.release()) << "the writer was not waiting on the FIFO";
}

} // namespace
