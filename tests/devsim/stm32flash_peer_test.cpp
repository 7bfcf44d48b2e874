// The simulator's STM32 bootloader against an independent peer: ST's protocol as the stm32flash
// tool speaks it (get, get version, get id, page-list erase, write, read-back verify).
#include "support/devsim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace hv::e2e {

using namespace hv::testing;

namespace {

QByteArray randomImage(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    for (char &b : bytes)
        b = static_cast<char>(random.bounded(256));
    return bytes;
}

// The controller's flash as the simulator saved it once the port was let go, after waiting
// for a file of at least `size` bytes.
QByteArray waitForFlash(const DevSim &sim, qsizetype size, std::chrono::milliseconds patience = 5s)
{
    const QString path = sim.recordDir() + QStringLiteral("/port0-flash.bin");
    QDeadlineTimer deadline(patience);
    for (;;) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            if (bytes.size() >= size || deadline.hasExpired())
                return bytes;
        } else if (deadline.hasExpired()) {
            return {};
        }
        QThread::msleep(20);
    }
}

TEST(Stm32flashPeer, WritesAndVerifiesAnImageOnTheSimulatedBootloader)
{
    // Probe the peer first, so a missing stm32flash is a failure of the machine's set-up, not a skip.
    const QString stm32flash = QStandardPaths::findExecutable(QStringLiteral("stm32flash"));
    ASSERT_FALSE(stm32flash.isEmpty()) << "stm32flash is not installed (scripts/install-deps installs it)";

    struct Case {
        const char *scenario;
        qsizetype size;
    };
    // A size that is no multiple of 4 (stm32flash pads it), and one that spans several sectors.
    const std::vector<Case> cases = {
        {R"({"ports": [{"projectId": 11, "basecam": true, "inBootloader": true}]})", 1001},
        {R"({"ports": [{"projectId": 11, "basecam": true, "inBootloader": true}]})", 100 * 1024},
        {R"({"ports": [{"projectId": 11, "basecam": true, "inBootloader": true, "extendedErase": false}]})", 40 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        SCOPED_TRACE(c.size);
        ScenarioFile scenario(c.scenario);
        DevSim sim({QStringLiteral("--scenario"), scenario.path()});
        ASSERT_EQ(sim.ports().size(), 1) << sim.error().toStdString();

        QTemporaryDir dir;
        const QByteArray image = randomImage(c.size, static_cast<quint32>(c.size));
        const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
        QFile file(imagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();

        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(stm32flash, {"-b", "115200", "-m", "8n1", "-w", imagePath, "-v", sim.ports().front()});
        ASSERT_TRUE(peer.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(peer.readAll());
        ASSERT_EQ(peer.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("0x0413"))) << output.toStdString();

        const QByteArray flash = waitForFlash(sim, image.size());
        ASSERT_GE(flash.size(), image.size());
        EXPECT_EQ(flash.left(image.size()), image);
        EXPECT_EQ(flash.mid(image.size()), QByteArray(flash.size() - image.size(), '\xFF'));
        EXPECT_FALSE(sim.waitForLines(0, QStringLiteral("bootloader erase")).isEmpty());
    }
}

} // namespace
} // namespace hv::e2e
