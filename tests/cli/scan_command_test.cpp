/*
 * Runs the scan command against pseudo-terminals that play the devices, and compares its text,
 * JSON and exit code. Each fake device gets a packet handler that decides how it answers; one
 * without a handler stays silent. The ports are passed to the run helper, either as device paths
 * or as a folder of links. Handlers must be set before the run starts, as the tool probes the
 * ports during it.
 */
#include "support/folder_entries.h"
#include "support/tool_runner.h"
#include "support/pty_device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <iterator>

#include <gtest/gtest.h>

using namespace hv::testing;

namespace {

// The number is captured by value because the handler runs later, after this function has
// returned.
void identifyAs(PtyDevice &device, int number)
{
    device.onPacket = [number](PtyDevice &d, const hv::sapi::SapiPacket &p) { answerIdentify(d, p, number); };
}

TEST(ScanCommandTest, ListsEveryPortAndTheProductsTheyMake)
{
    ToolRunner home;
    PtyDevice gcu, odd, basecam;
    identifyAs(gcu, 2);
    identifyAs(odd, 200);
    // This device leaves other commands unanswered and replies just to 0x56, with 18 zero bytes.
    // The scan is still expected to name it, so identification can't depend on the first kind of
    // request alone.
    basecam.onPacket = [](PtyDevice &d, const hv::sapi::SapiPacket &p) {
        if (p.commandId == 0x56)
            d.sendPacket(0x56, QByteArray(18, '\0'));
    };
    const QStringList ports{gcu.path(), odd.path(), basecam.path()};

    const auto run = runWithPorts(home, {"scan"}, ports);
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // Ports are listed sorted as text (/dev/pts/12 before /dev/pts/6), whatever numbers they got.
    QMap<QString, QString> lines{{gcu.path(), " GCU_ID (2)\n"},
                                 {odd.path(), " INVALID_PROJECT (254)\n"},
                                 {basecam.path(), " BC_MCU_ID (11)\n"}};
    // QMap iterates in key order, which is the same text order the tool must use, so the expected
    // listing is right whatever terminal names the system hands out.
    QString listing;
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        listing += it.key() + it.value();
    // The product section has a fixed module order, GCU_ID before BC_MCU_ID, independent of the
    // port order above. The port with the invalid project appears in the listing but in no
    // product.
    EXPECT_EQ(run.outText(), "Scanning COM ports...\n\n" + listing +
                                 "\nMatched products:\n"
                                 "  VORAN Gimbal\n"
                                 "    GCU_ID -> " + gcu.path() + "\n"
                                 "    BC_MCU_ID -> " + basecam.path() + "\n");

    const auto json = runWithPorts(home, {"scan", "--json"}, ports);
    EXPECT_EQ(json.exitCode, 0);
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    const QJsonArray listed = doc["ports"].toArray();
    ASSERT_EQ(listed.size(), 3) << json.outText().toStdString();
    // The position of the odd port among the sorted names, which is also its index in the JSON
    // array. If the three ports were /dev/pts/12, /dev/pts/6 and /dev/pts/7 and odd were
    // /dev/pts/6, it would be 1.
    const qsizetype oddIndex = std::distance(lines.cbegin(), lines.constFind(odd.path()));
    EXPECT_EQ(listed[oddIndex].toObject()["port"].toString(), odd.path());
    EXPECT_EQ(listed[oddIndex].toObject()["projectId"].toObject()["number"].toInt(), 254);
    EXPECT_EQ(listed[oddIndex].toObject()["projectId"].toObject()["name"].toString(), "INVALID_PROJECT");
    const QJsonArray products = doc["products"].toArray();
    ASSERT_EQ(products.size(), 1);
    EXPECT_EQ(products[0].toObject()["product"].toString(), "voran");
    EXPECT_TRUE(products[0].toObject()["complete"].toBool());
}

TEST(ScanCommandTest, AmbiguousPortsAndNoPorts)
{
    ToolRunner home;
    PtyDevice first, second, silent;
    // Two devices with the same number leave no way to tell which one belongs to the product, so
    // the run must end with 3 while still printing what it found.
    identifyAs(first, 2);
    identifyAs(second, 2);

    const auto ambiguous = runWithPorts(home, {"scan"}, {first.path(), second.path()});
    EXPECT_EQ(ambiguous.exitCode, 3);
    EXPECT_TRUE(ambiguous.outText().contains(second.path() + " GCU_ID (2)")) << "ports are still listed";
    EXPECT_EQ(ambiguous.errText(),
              "Error: Multiple ports with the same project Id connected. Ambiguoius product selection\n");

    // An empty port list is a normal result with exit code 0, not an error.
    const auto none = runWithPorts(home, {"scan"}, {});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.outText(), "Scanning COM ports...\n\nNo serial ports were detected.\n");

    // Only a port that answered makes a "Matched products" section.
    const auto lonely = runWithPorts(home, {"scan"}, {silent.path()});
    // A silent port also gives exit code 0; it is listed as Unknown.
    EXPECT_EQ(lonely.exitCode, 0);
    EXPECT_EQ(lonely.outText(), "Scanning COM ports...\n\n" + silent.path() + " Unknown\n");
}

// A port that cannot be opened is not "Unknown": the table and the JSON say why. (The
// permission case and its hint need an ordinary account: see tests/e2e/linux_package_test.sh.)
TEST(ScanCommandTest, PortsThatCannotBeOpenedAreMarkedWithTheReason)
{
    ToolRunner home;
    PtyDevice gcu;
    identifyAs(gcu, 2);
    // A path that doesn't exist makes the open fail without needing special permissions.
    const QString missing = QStringLiteral("/dev/hv-missing-port");
    const auto run = runWithPorts(home, {"scan"}, {gcu.path(), missing});
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // Listed sorted as text: /dev/hv-... before /dev/pts/...
    EXPECT_EQ(run.outText(), "Scanning COM ports...\n\n" + missing + " cannot open: no such device\n" + gcu.path() +
                                 " GCU_ID (2)\n"
                                 "\nMatched products:\n"
                                 "  VORAN Gimbal\n"
                                 "    GCU_ID -> " + gcu.path() + "\n");
    EXPECT_EQ(run.errText(), "") << "a missing device has no hint";

    const auto json = runWithPorts(home, {"scan", "--json"}, {gcu.path(), missing});
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    const QJsonArray listed = doc["ports"].toArray();
    // Index 0 is the missing port, since "h" sorts before "p". The two entries are opposites: a
    // port that failed to open has a reason and a null project, one that opened has a null reason.
    ASSERT_EQ(listed.size(), 2) << json.outText().toStdString();
    EXPECT_EQ(listed[0].toObject()["openError"].toString(), "no such device");
    EXPECT_TRUE(listed[0].toObject()["projectId"].isNull());
    EXPECT_TRUE(listed[1].toObject()["openError"].isNull());
    EXPECT_TRUE(doc["hint"].isNull());
}

// A ports folder holding two links to each of two terminals (one answering, one silent through
// all three probes), a FIFO and a file: each terminal is probed and listed once, under its first
// name, and has a shell's line settings (echo, lines) back afterwards; the FIFO is never opened.
TEST(ScanCommandTest, AFolderWithTwoLinksToATerminalScansItOnceAndLeavesItsLineSettings)
{
    ToolRunner home;
    PtyDevice gcu, silent;
    identifyAs(gcu, 2);
    // Both terminals get a shell's settings before the scan, so the checks at the end can tell
    // whether the scan restored them.
    ASSERT_TRUE(makeEchoByLines(gcu.path()));
    ASSERT_TRUE(makeEchoByLines(silent.path()));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The leading letters fix the sort order: a comes before b and c before d, so a and c are the
    // names each terminal must be listed under.
    const QString a = dir.filePath("a-gcu"), c = dir.filePath("c-silent");
    ASSERT_TRUE(QFile::link(gcu.path(), a));
    ASSERT_TRUE(QFile::link(gcu.path(), dir.filePath("b-gcu")));
    ASSERT_TRUE(QFile::link(silent.path(), c));
    ASSERT_TRUE(QFile::link(silent.path(), dir.filePath("d-silent")));
    // Opening a FIFO for writing blocks until someone opens it for reading. The writer therefore
    // stays blocked as long as the scan leaves the FIFO alone.
    BlockedFifoWriter fifo(dir.filePath("e-fifo"));
    ASSERT_TRUE(fifo.started());
    QFile notes(dir.filePath("f-notes"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    // The folder itself is given as the port, and the tool has to expand it into its entries.
    const auto run = runWithPorts(home, {"scan"}, {dir.path()});
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(run.outText(), "Scanning COM ports...\n\n" + a + " GCU_ID (2)\n" + c +
                                 " Unknown\n"
                                 "\nMatched products:\n"
                                 "  VORAN Gimbal\n"
                                 "    GCU_ID -> " + a + "\n");
    // Probing the same terminal again through b-gcu would make this 2.
    EXPECT_EQ(gcu.packets.size(), 1u) << "one identify request per terminal";
    EXPECT_TRUE(echoesByLines(gcu.path())) << "the answering terminal was left raw";
    EXPECT_TRUE(echoesByLines(silent.path())) << "the silent terminal was left raw";
    // This must be checked before release(), which ends the blocking. The release then proves that
    // the writer really was waiting, so the first check can't pass by accident.
    EXPECT_TRUE(fifo.stillBlocked()) << "the FIFO was opened";
    EXPECT_TRUE(fifo.release()) << "the writer was not waiting on the FIFO";
}

} // namespace
