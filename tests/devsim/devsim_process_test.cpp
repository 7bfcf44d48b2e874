// The real halvorine_devsim process, driven through its pseudo-terminals with hand-built frames.
#include "devsim/pty_client.h"

#include "support/devsim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace hv::devsim {
namespace {

using namespace std::chrono_literals;
using hv::testing::DevSim;
using hv::testing::ScenarioFile;

// Lets expected bytes be written as spaced pairs, in the form toHex(' ') prints.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
QByteArray byte(int b) { return QByteArray(1, static_cast<char>(b)); }

constexpr std::uint8_t kIdentify = 6, kIdentifyResponse = 7, kVersionRequest = 9, kVersionReport = 10, kSysAction = 11;
constexpr std::uint8_t kSegment = 2, kActivate = 3, kDlResponse = 4;

TEST(DevSimProcess, AnswersIdentifyAndVersionReportAsTheScenarioSays)
{
    ScenarioFile scenario(R"({"ports": [
        {"projectId": 6, "modules": [
            {"id": 5, "version": "1.2.3", "enumOrAxisId": 101},
            {"id": 2, "version": "1.4.0.2"},
            {"id": 28, "version": "0.9.0", "rcWord": 7}]},
        {"projectId": 200}]})");
    DevSim sim({"--scenario", scenario.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();

    const int expectedIds[] = {6, 200};
    for (int i = 0; i < 2; ++i) {
        // The client lives for one pass of the loop, so port 0 has no other holder when it is
        // opened again below.
        PtyClient port(sim.ports()[i]);
        port.sendFrame(kIdentify, byte(0));
        const auto answer = port.frame();
        ASSERT_TRUE(answer) << "port " << i;
        EXPECT_EQ(answer->command, kIdentifyResponse);
        EXPECT_EQ(answer->payload, byte(expectedIds[i]));
    }

    PtyClient port(sim.ports()[0]);
    port.sendFrame(kVersionRequest, byte(1));
    const auto report = port.frame();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->command, kVersionReport);
    // count, then per entry: id, version word, rc word, 2 spare bytes, msgVersion, enumOrAxisId
    EXPECT_EQ(report->payload.toHex(' '), hex("03"
                                              "05 43 20 00 00 00 00 00 65"
                                              "02 80 20 02 00 00 00 01 00"
                                              "1c 20 01 07 00 00 00 00 00")
                                              .toHex(' '));
    EXPECT_EQ(sim.logLines(0, "versionRequest clearCache=1").size(), 1) << sim.log(0).toStdString();
}

// The totals after each close count every byte that crossed the line each way, noise and
// answers included, paced or not: a timing run adds up its wire time from them.
TEST(DevSimProcess, CountsEveryByteThatCrossedTheLineEachWay)
{
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        DevSim sim(paced ? QStringList{"--product", "vlt", "--pace"} : QStringList{"--product", "vlt"});
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        // Kept outside both holders' scopes because the process reports running totals, not the
        // bytes of one holder.
        qint64 rx = 0, tx = 0;
        {
            PtyClient port(sim.ports()[0]);
            // Bytes that form no frame, sent ahead of the request: they must be counted, and the
            // identify behind them must still be answered.
            const QByteArray noise = hex("00 ff 13");
            port.send(noise);
            const QByteArray identify = FrameCodec::encode(kIdentify, byte(0));
            port.send(identify);
            const auto answer = port.frame();
            ASSERT_TRUE(answer);
            rx += noise.size() + identify.size();
            // The client hands back a decoded frame, so encoding it again gives the size it had on
            // the line.
            tx += FrameCodec::encode(answer->command, answer->payload).size();
        }
        // The totals are logged when the port closes, which the end of the scope above brings
        // about. The log is written by another process, so the line has to be waited for.
        ASSERT_EQ(sim.waitForLines(0, "wire bytes", 1).size(), 1) << sim.log(0).toStdString();
        // section(' ', 1) drops the first space-separated field of the log line and leaves the
        // message to compare.
        EXPECT_EQ(sim.logLines(0, "wire bytes").last().section(' ', 1), QStringLiteral("wire bytes received=%1 sent=%2").arg(rx).arg(tx));
        {
            PtyClient port(sim.ports()[0]);
            const QByteArray request = FrameCodec::encode(kVersionRequest, byte(0));
            port.send(request);
            const auto report = port.frame();
            ASSERT_TRUE(report);
            rx += request.size();
            tx += FrameCodec::encode(report->command, report->payload).size();
        }
        // Two lines are awaited, one for each close; reading the last line after the first close
        // alone would compare the old totals.
        ASSERT_EQ(sim.waitForLines(0, "wire bytes", 2).size(), 2) << sim.log(0).toStdString();
        EXPECT_EQ(sim.logLines(0, "wire bytes").last().section(' ', 1), QStringLiteral("wire bytes received=%1 sent=%2").arg(rx).arg(tx))
            << "totals since the start";
    }
}

TEST(DevSimProcess, RecordsTheLineSettingsOfEachHolder)
{
    DevSim sim({"--product", "voran"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const struct {
        speed_t speed;
        bool even;
        const char *seen;
    } holders[] = {{B921600, false, "line 921600 8N1"}, {B115200, true, "line 115200 8"}}; // ptys drop parity
    for (const auto &holder : holders) {
        // Each holder opens the same port with its own settings and lets go at the end of the
        // pass, so the second line must reflect a new open.
        PtyClient port(sim.ports()[0], holder.speed, holder.even);
        port.sendFrame(kIdentify, byte(0));
        // Waiting for the answer first means the process has already served this holder when its
        // log is read.
        EXPECT_TRUE(port.frame());
        EXPECT_EQ(sim.logLines(0, holder.seen).size(), 1) << sim.log(0).toStdString();
    }
}

TEST(DevSimProcess, PowerOffSilencesThePortUntilPowerOn)
{
    DevSim sim({"--product", "voran"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    PtyClient gcu(sim.ports()[0]);
    // Action 1 switches the port off and action 0 switches it on again.
    gcu.sendFrame(kSysAction, byte(1));
    gcu.sendFrame(kIdentify, byte(0));
    // Silence can be shown only by waiting out a time limit, so this check costs its full 300 ms
    // whenever it passes.
    EXPECT_FALSE(gcu.frame(300ms)) << "answered while powered off";
    // The port has to act on this command although it is off, or nothing sent over the line could
    // bring it back.
    gcu.sendFrame(kSysAction, byte(0));
    gcu.sendFrame(kIdentify, byte(0));
    const auto answer = gcu.frame();
    ASSERT_TRUE(answer) << "silent after powerOn";
    EXPECT_EQ(answer->payload, byte(2));
}

TEST(DevSimProcess, PlaysAnswerFaults)
{
    // One fault to a port, all with the same project id, so that a failure points to a single
    // fault and none can mask another.
    ScenarioFile scenario(R"({"ports": [
        {"projectId": 2, "faults": {"garbageBytes": 3}},
        {"projectId": 2, "faults": {"corruptCrc": 1}},
        {"projectId": 2, "faults": {"delayMs": 400}},
        {"projectId": 2, "faults": {"silent": true}}]})");
    DevSim sim({"--scenario", scenario.path()});
    ASSERT_EQ(sim.ports().size(), 4) << sim.error().toStdString();

    PtyClient noisy(sim.ports()[0]);
    noisy.sendFrame(kIdentify, byte(0));
    EXPECT_TRUE(noisy.frame());
    // frame() steps over bytes that belong to no frame and counts them, so the count must equal
    // garbageBytes.
    EXPECT_EQ(noisy.skipped, 3);

    PtyClient damaged(sim.ports()[1]);
    damaged.sendFrame(kIdentify, byte(0));
    // corruptCrc 1 spoils one answer, hence two requests: frame() passes over the damaged answer,
    // counts it and returns the second.
    damaged.sendFrame(kIdentify, byte(0));
    EXPECT_TRUE(damaged.frame()) << "the second answer must be intact";
    EXPECT_EQ(damaged.damaged, 1);

    PtyClient slow(sim.ports()[2]);
    slow.sendFrame(kIdentify, byte(0));
    // The two waits bracket the 400 ms delay: nothing within the first 250 ms, then the same
    // answer within a further 1500 ms. No second request is sent.
    EXPECT_FALSE(slow.frame(250ms)) << "answered before its delay";
    EXPECT_TRUE(slow.frame(1500ms)) << "never answered";

    PtyClient silent(sim.ports()[3]);
    silent.sendFrame(kIdentify, byte(0));
    EXPECT_FALSE(silent.frame(300ms));
    EXPECT_EQ(sim.logLines(3, "identify").size(), 1) << "a silent port still records what it received";
}

TEST(DevSimProcess, PortsSurviveTheToolOpeningAndClosingThem)
{
    DevSim sim({"--product", "vrn_controller"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    for (int round = 0; round < 5; ++round) {
        // Opened anew in each round and closed at its end. Holding one client across the rounds
        // would not exercise the close and reopen.
        PtyClient port(sim.ports()[1]);
        ASSERT_TRUE(port.isOpen()) << "round " << round;
        port.sendFrame(kIdentify, byte(0));
        const auto answer = port.frame();
        ASSERT_TRUE(answer) << "round " << round;
        EXPECT_EQ(answer->payload, byte(6));
    }
}

TEST(DevSimProcess, AnswersDueAfterTheToolClosedThePortAreLost)
{
    // A fault is given as INDEX:name=value, where the index picks the port, here the first.
    DevSim sim({"--product", "voran", "--fault", "0:delayMs=300"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    {
        // The scope closes the port after about 100 ms, well before the answer falls due at 300
        // ms.
        PtyClient impatient(sim.ports()[0]);
        impatient.sendFrame(kIdentify, byte(0));
        EXPECT_FALSE(impatient.frame(100ms));
    }
    // The answer falls due while nobody holds the port.
    EXPECT_EQ(sim.waitForLines(0, "lost: nobody holds the port open", 1, 3s).size(), 1) << sim.log(0).toStdString();
    // Opened only after the loss has been logged, so an answer arriving now would have to be a
    // leftover from the previous holder.
    PtyClient next(sim.ports()[0]);
    EXPECT_FALSE(next.frame(300ms)) << "the previous holder's answer reached the next one";
    next.sendFrame(kIdentify, byte(0));
    // The 300 ms delay still applies to this holder, so the wait has to be longer than that.
    EXPECT_TRUE(next.frame(1000ms));
    EXPECT_EQ(sim.logLines(0, "lost: nobody holds the port open").size(), 1) << "lost once, not twice";
    EXPECT_EQ(sim.logLines(0, "port opened").size(), 2) << sim.log(0).toStdString();
}

// A bench of several products: each in a links folder of its own, the wiring between ports
// (a control unit resetting its controller) only inside a product, and products plugged and
// unplugged through the control FIFO; an unplugged product's links are gone and a plugged one
// answers on new terminals with the firmware it had. With --sysfs each plugged-in product's
// terminals are recorded as the interfaces of a USB device of its own, as Linux records them.
TEST(DevSimProcess, PlaysSeveralProductsThatComeAndGo)
{
    QTemporaryDir bench;
    const QString links = bench.filePath(QStringLiteral("links"));
    const QString control = bench.filePath(QStringLiteral("control"));
    const QString sysfs = bench.filePath(QStringLiteral("sys"));
    // Products are numbered from 0 in the order given, so --unplugged 1 holds back the second one.
    DevSim sim({"--product", "vlt", "--product", "vlt", "--links", links, "--control", control, "--unplugged", "1",
                "--sysfs", sysfs});
    // With --links the process names the links folder instead of single terminals; the ports are
    // then found by listing a product's subfolder.
    ASSERT_EQ(sim.ports(), QStringList{links}) << sim.error().toStdString();
    // QDir::System is needed because the links lead to device files, which QDir::Files alone
    // leaves out. Sorting by name makes index 0 the product's first port.
    const auto linked = [&](const QString &product) {
        QStringList ports;
        for (const QFileInfo &info : QDir(links + QLatin1Char('/') + product).entryInfoList(QDir::System | QDir::Files, QDir::Name))
            ports.append(info.filePath());
        return ports;
    };
    // Opens the FIFO afresh for each command; the write is flushed and the FIFO closed when the
    // lambda returns. A failed ASSERT in here leaves the lambda, not the test, so the waits that
    // follow have to catch a command that did not get through.
    const auto command = [&](const QByteArray &line) {
        QFile fifo(control);
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write(line + '\n');
    };
    // Commands on the FIFO bring no answer, so their effect is polled for every 20 ms, up to 5 s.
    // The condition is checked once more at the end, so a change during the last sleep still
    // counts.
    const auto waitFor = [&](const std::function<bool()> &done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 5000)
            QThread::msleep(20);
        return done();
    };
    // The USB device interface each linked terminal of a product is recorded as ("1-1:1.0", ...).
    const auto usbInterfaces = [&](const QString &product) {
        QStringList interfaces;
        for (const QString &link : linked(product)) {
            // A link to /dev/pts/4 gives "pts/4" and then "pts!4", since a slash cannot be part of
            // a file name and sysfs writes it as an exclamation mark.
            const QString name = QFileInfo(link).symLinkTarget().mid(QStringLiteral("/dev/").size()).replace('/', '!');
            // The "device" entry is a link into the device tree; once it is resolved, the last
            // part of its path is the interface name.
            const QString device = QFileInfo(sysfs + QStringLiteral("/class/tty/") + name + QStringLiteral("/device")).canonicalFilePath();
            interfaces.append(device.mid(device.lastIndexOf('/') + 1));
        }
        return interfaces;
    };
    // One entry under class/tty stands for one terminal, so this counts the terminals of all
    // products together.
    const auto recordedTerminals = [&] { return QDir(sysfs + QStringLiteral("/class/tty")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    ASSERT_EQ(linked(QStringLiteral("vlt0")).size(), 2);
    EXPECT_TRUE(linked(QStringLiteral("vlt1")).isEmpty()) << "started unplugged";
    EXPECT_EQ(usbInterfaces(QStringLiteral("vlt0")), (QStringList{"1-1:1.0", "1-1:1.1"}));
    EXPECT_EQ(recordedTerminals(), 2) << "an unplugged product has no terminals";

    {
        PtyClient gcu(linked(QStringLiteral("vlt0"))[0]);
        gcu.sendFrame(kIdentify, byte(0));
        const auto answer = gcu.frame();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->payload, byte(25));
        gcu.sendFrame(kSysAction, byte(26)); // vltMcuBoot: this product's controller only
    }
    // Log indexes run over the ports of all products, plugged in or not, two to each vlt. Index 1
    // is therefore the second port of vlt0 and index 3 the second port of vlt1.
    EXPECT_EQ(sim.waitForLines(1, "entered bootloader").size(), 1) << sim.log(1).toStdString();
    EXPECT_TRUE(sim.logLines(3, "entered bootloader").isEmpty()) << "the other product's controller is left alone";

    command("plug 1");
    ASSERT_TRUE(waitFor([&] { return linked(QStringLiteral("vlt1")).size() == 2; }));
    // The USB device number follows the product and not the order of plugging: product 1 is
    // recorded as 1-2, product 0 as 1-1.
    EXPECT_EQ(usbInterfaces(QStringLiteral("vlt1")), (QStringList{"1-2:1.0", "1-2:1.1"}));
    command("unplug 0");
    ASSERT_TRUE(waitFor([&] { return linked(QStringLiteral("vlt0")).isEmpty(); }));
    EXPECT_EQ(sim.waitForLines(0, "unplugged").size(), 1);
    // Both products were plugged in a moment ago, which made four; the two left belong to vlt1.
    EXPECT_EQ(recordedTerminals(), 2) << "an unplugged product's terminals are no longer recorded";
    command("plug 0");
    ASSERT_TRUE(waitFor([&] { return linked(QStringLiteral("vlt0")).size() == 2; }));
    EXPECT_EQ(usbInterfaces(QStringLiteral("vlt0")), (QStringList{"1-1:1.0", "1-1:1.1"})) << "its new terminals";
    // The link is looked up again because the terminal behind it was replaced while the product
    // was unplugged.
    PtyClient again(linked(QStringLiteral("vlt0"))[0]);
    again.sendFrame(kVersionRequest, byte(0));
    const auto report = again.frame();
    ASSERT_TRUE(report) << "answers on its new terminal";
    EXPECT_EQ(report->command, kVersionReport);
    // The process must have ended before the next check, since it removes its records on the way
    // out.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(recordedTerminals(), 0) << "removed at the end";
}

TEST(DevSimProcess, RefusesWhatItCannotPlayWithTheReason)
{
    // The reason is a part of the expected error text, not the whole of it. The voran product has
    // ports 0 and 1, which makes 2 the first index that has to be refused.
    const struct {
        QStringList args;
        const char *reason;
    } cases[] = {
        {{"--product", "nope"}, "unknown product \"nope\""},
        {{"--product", "voran", "--fault", "2:silent"}, "INDEX below 2"},
        {{}, "give at least one --product or --scenario"},
    };
    for (const auto &c : cases) {
        DevSim sim(c.args);
        EXPECT_TRUE(sim.ports().isEmpty());
        EXPECT_TRUE(sim.error().contains(QLatin1String(c.reason))) << sim.error().toStdString();
        // Exit status 2 marks a request that was understood but cannot be played; options that
        // cannot be parsed end with 1, as the next test expects.
        EXPECT_EQ(sim.stop(), 2) << c.reason;
    }
}

TEST(DevSimProcess, RefusesOptionsItDoesNotKnow)
{
    // The option is misspelt on purpose. The message must repeat the offending word, so that the
    // user can find it on the command line.
    const struct {
        QStringList args;
        const char *named;
    } cases[] = {
        {{"--product", "voran", "--fualt", "0:silent"}, "--fualt"},
        {{"--product", "voran", "stray"}, "stray"},
    };
    for (const auto &c : cases) {
        DevSim sim(c.args);
        EXPECT_TRUE(sim.ports().isEmpty());
        EXPECT_TRUE(sim.error().contains(QStringLiteral("halvorine_devsim: "))) << sim.error().toStdString();
        EXPECT_TRUE(sim.error().contains(QLatin1String(c.named))) << sim.error().toStdString();
        EXPECT_EQ(sim.stop(), 1) << c.named;
    }
}

TEST(DevSimProcess, EndsCleanlyOnSigintAndSigterm)
{
    // Each signal gets a process of its own. Status 0 means that the process handled the signal
    // and left by itself.
    for (int signal : {SIGINT, SIGTERM}) {
        DevSim sim({"--product", "vlt"});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        EXPECT_EQ(sim.stop(signal), 0) << "signal " << signal;
    }
}

// Builds the 16-byte segment header with the data behind it: sector length at 0, offset within the
// sector at 4, sector index at 8, target at 12 and data length at 14. Byte 13 stays zero.
QByteArray segmentPayload(quint32 sectorLength, quint32 offset, quint32 index, int target, const QByteArray &data)
{
    QByteArray payload(16, '\0');
    qToLittleEndian<quint32>(sectorLength, payload.data());
    qToLittleEndian<quint32>(offset, payload.data() + 4);
    qToLittleEndian<quint32>(index, payload.data() + 8);
    payload[12] = static_cast<char>(target);
    qToLittleEndian<quint16>(static_cast<quint16>(data.size()), payload.data() + 14);
    return payload + data;
}

// Returns the status byte of a download answer, or -1 for no frame, another command or a payload
// that is too short. The cast to an unsigned byte keeps status 200 from coming out negative and
// being mistaken for a failure.
int statusOf(const std::optional<Frame> &frame)
{
    return frame && frame->command == kDlResponse && frame->payload.size() >= 2 ? static_cast<std::uint8_t>(frame->payload[1]) : -1;
}

// A 1 KiB main-layout image for the GCU (target 2), version 1.5.0 rc 3.
QByteArray smallGcuImage()
{
    QByteArray image(1024, '\x5c');
    // The identification header sits 504 bytes into the image. Its rc field starts at the odd
    // offset 17, which is why fields are stored through qToLittleEndian and not through a cast
    // pointer.
    char *h = image.data() + 504;
    qToLittleEndian<quint32>(0x444C4944, h);
    qToLittleEndian<quint16>(1, h + 4);
    qToLittleEndian<quint16>(32, h + 6);
    qToLittleEndian<quint16>(1, h + 8);
    qToLittleEndian<quint16>(1, h + 10);
    qToLittleEndian<quint16>(3, h + 17);
    h[21] = 2;
    // Packs 1.5.0 as 0x20A0, the bytes a0 20 that the version report shows after the flash.
    qToLittleEndian<quint16>((1 << 13) | (5 << 5), h + 22);
    qToLittleEndian<quint32>(0x08000000, h + 24);
    // Address of the image's last 32-bit word: 0x08000000 + 1024 - 4.
    qToLittleEndian<quint32>(0x080003FC, h + 28);
    return image;
}

TEST(DevSimProcess, TakesAFlashWithScriptedFaultsAndReportsTheNewVersion)
{
    // Several --fault options for one port add up. Segment numbers in them count from 1 while
    // sendSegment counts from 0, so statusAtSegment=3 hits sendSegment(2), and statusCode gives
    // the status it answers with.
    DevSim sim({"--product", "voran", "--fault", "0:eraseMs=300", "--fault", "0:noAckAtSegment=2", "--fault",
                "0:statusAtSegment=3", "--fault", "0:statusCode=2", "--fault", "0:unknownStatusAtSegment=4"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    PtyClient gcu(sim.ports()[0]);
    const QByteArray image = smallGcuImage();
    // The 1024 bytes make one sector, cut into four segments of 232 bytes and a last one of 96.
    auto sendSegment = [&](int i) { gcu.sendFrame(kSegment, segmentPayload(1024, i * 232, 0, 2, image.mid(i * 232, i < 4 ? 232 : 96))); };

    QElapsedTimer clock;
    clock.start();
    sendSegment(0);
    EXPECT_EQ(statusOf(gcu.frame(2000ms)), 0);
    EXPECT_GE(clock.elapsed(), 280) << "the erasing first segment came back before the erase time";
    sendSegment(1);
    EXPECT_EQ(statusOf(gcu.frame(300ms)), -1) << "segment 2 must go unacknowledged";
    sendSegment(2);
    EXPECT_EQ(statusOf(gcu.frame()), 2) << "segment 3 must answer invalidCrc";
    sendSegment(3);
    EXPECT_EQ(statusOf(gcu.frame()), 200) << "segment 4 must answer an unknown status";

    // The faults are spent: a second, complete flash goes through.
    for (int i = 0; i < 5; ++i) {
        // Sending offset 0 again starts the download over. Segments inside the sector answer 0,
        // and the one that completes it answers 1.
        sendSegment(i);
        EXPECT_EQ(statusOf(gcu.frame(2000ms)), i < 4 ? 0 : 1) << "segment " << i;
    }
    // An activation is the image length in four little-endian bytes followed by the target; status
    // 3 means it was taken.
    QByteArray activate(5, '\0');
    qToLittleEndian<quint32>(1024, activate.data());
    activate[4] = 2;
    gcu.sendFrame(kActivate, activate);
    EXPECT_EQ(statusOf(gcu.frame()), 3);
    // Compares what the process recorded for port 0 and target 2 with the image sent, so a version
    // report alone is not taken as proof of the flash.
    EXPECT_EQ(sim.recordedImage(0, 2), image);

    gcu.sendFrame(kVersionRequest, byte(0));
    const auto report = gcu.frame();
    ASSERT_TRUE(report);
    // GCU is the first entry: version word of 1.5.0, rc 3, msgVersion 1.
    EXPECT_EQ(report->payload.mid(1, 9).toHex(' '), hex("02 a0 20 03 00 00 00 01 00").toHex(' '));
}

TEST(DevSimProcess, VanishingPortHangsUpOnTheTool)
{
    DevSim sim({"--product", "voran", "--fault", "0:vanishAtSegment=2"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    PtyClient gcu(sim.ports()[0]);
    const QByteArray image = smallGcuImage();
    gcu.sendFrame(kSegment, segmentPayload(1024, 0, 0, 2, image.left(232)));
    // The first segment must be answered as usual, which shows that the port vanishes at the
    // second and not before.
    EXPECT_EQ(statusOf(gcu.frame()), 0);
    gcu.sendFrame(kSegment, segmentPayload(1024, 232, 0, 2, image.mid(232, 232)));
    EXPECT_FALSE(gcu.frame(1000ms));
    // A missing frame could also be plain silence; this tells a real hang-up from a timeout.
    EXPECT_TRUE(gcu.hungUp);
}

TEST(DevSimProcess, PacingHoldsBytesToTheLineRateAndKeepsFramesInOrder)
{
    DevSim sim({"--product", "voran", "--pace"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    PtyClient gcu(sim.ports()[0]);
    // One whole 16 KiB sector in a single write: 70 segments of 232 bytes and one of 144.
    const QByteArray sector = QByteArray(16384, '\x11');
    // Every frame goes out in one write, so any spacing of the answers has to come from the
    // process and not from this test.
    QByteArray burst;
    int segments = 0;
    for (int offset = 0; offset < sector.size(); offset += 232, ++segments)
        burst += FrameCodec::encode(kSegment, segmentPayload(16384, offset, 0, 2, sector.mid(offset, 232)));
    QElapsedTimer clock;
    clock.start();
    gcu.send(burst);
    // Only the final segment completes the sector, so a status 1 turning up earlier, or a 0 at the
    // end, would reveal answers out of order.
    for (int i = 0; i < segments; ++i)
        ASSERT_EQ(statusOf(gcu.frame(2000ms)), i + 1 < segments ? 0 : 1) << "segment " << i << "\n" << sim.log(0).toStdString();
    // 71 frames (17,946 bytes) at 921600 baud take 195 ms on the wire; a lower bound only.
    EXPECT_GE(clock.elapsed(), 190);
}

} // namespace
} // namespace hv::devsim
