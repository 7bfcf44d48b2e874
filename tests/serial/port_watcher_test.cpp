#include "serial/port_watcher.h"

#include "support/async_test_support.h"
#include "support/folder_entries.h"
#include "support/pty_device.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using hv::serial::PortWatcher;

struct Look {
    QStringList listed;
    QStringList appeared;
    QStringList disappeared;
};

// Each look reports only the difference to the one before, whatever order the listing comes in.
TEST(PortWatcherTest, EachLookReportsWhatAppearedAndWhatWent)
{
    const std::vector<Look> looks = {
        {{"/b/p0", "/a/p0"}, {"/a/p0", "/b/p0"}, {}},
        {{"/a/p0", "/b/p0"}, {}, {}},
        {{"/a/p0", "/a/p1", "/b/p0"}, {"/a/p1"}, {}},
        {{"/a/p1"}, {}, {"/a/p0", "/b/p0"}},
        {{"/a/p0", "/a/p1", "/a/p1"}, {"/a/p0"}, {}},
        {{}, {}, {"/a/p0", "/a/p1"}},
    };
    QStringList listing;
    PortWatcher watcher([&] { return listing; });
    QStringList appeared;
    QStringList disappeared;
    QObject::connect(&watcher, &PortWatcher::portsAppeared, [&](const QStringList &ports) { appeared += ports; });
    QObject::connect(&watcher, &PortWatcher::portsDisappeared, [&](const QStringList &ports) { disappeared += ports; });
    for (std::size_t i = 0; i < looks.size(); ++i) {
        listing = looks[i].listed;
        appeared.clear();
        disappeared.clear();
        watcher.poll();
        EXPECT_EQ(appeared, looks[i].appeared) << "look " << i;
        EXPECT_EQ(disappeared, looks[i].disappeared) << "look " << i;
    }
}

// Started, it looks at once and then on its own at every interval.
TEST(PortWatcherTest, LooksAtOnceAndThenAtEveryInterval)
{
    hv::testing::ensureCoreApplication();
    int looks = 0;
    QStringList listing{QStringLiteral("/dev/ttyUSB0")};
    PortWatcher watcher([&] { ++looks; return listing; }, std::chrono::milliseconds(20));
    QStringList appeared;
    QObject::connect(&watcher, &PortWatcher::portsAppeared, [&](const QStringList &ports) { appeared += ports; });
    watcher.start();
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(appeared, QStringList{QStringLiteral("/dev/ttyUSB0")});
    listing.append(QStringLiteral("/dev/ttyUSB1"));
    QEventLoop loop;
    QObject::connect(&watcher, &PortWatcher::portsAppeared, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GE(looks, 2);
    EXPECT_EQ(appeared, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    watcher.stop();
}

// The watcher's own listing over a ports folder: a FIFO and a file there never appear (a writer
// waiting on the FIFO stays blocked however often it looks), two links to one terminal appear as
// one port, and the file that turns into a link to a terminal appears at the next look.
TEST(PortWatcherTest, ItsListingLeavesOutWhatIsNoPortAndFindsWhatBecomesOne)
{
    hv::testing::ensureCoreApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    hv::testing::PtyDevice terminal, later;
    hv::testing::BlockedFifoWriter fifo(dir.filePath(QStringLiteral("fifo")));
    ASSERT_TRUE(fifo.started());
    QFile file(dir.filePath(QStringLiteral("port1")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(terminal.path(), dir.filePath(QStringLiteral("port0"))));
    ASSERT_TRUE(QFile::link(terminal.path(), dir.filePath(QStringLiteral("port0-again"))));
    qputenv(hv::serial::kSerialPortsVariable, QFile::encodeName(dir.path()));

    PortWatcher watcher;
    QStringList appeared;
    QObject::connect(&watcher, &PortWatcher::portsAppeared, [&](const QStringList &ports) { appeared += ports; });
    watcher.poll();
    EXPECT_EQ(appeared, QStringList{dir.filePath(QStringLiteral("port0"))});
    for (int look = 0; look < 20; ++look)
        watcher.poll();
    EXPECT_EQ(appeared, QStringList{dir.filePath(QStringLiteral("port0"))});
    ASSERT_TRUE(QFile::remove(file.fileName()));
    ASSERT_TRUE(QFile::link(later.path(), file.fileName()));
    watcher.poll();
    EXPECT_EQ(appeared, (QStringList{dir.filePath(QStringLiteral("port0")), file.fileName()}));
    qunsetenv(hv::serial::kSerialPortsVariable);

    EXPECT_TRUE(fifo.stillBlocked()) << "the FIFO was opened";
    EXPECT_TRUE(fifo.release()) << "the writer was not waiting on the FIFO";
}

} // namespace
