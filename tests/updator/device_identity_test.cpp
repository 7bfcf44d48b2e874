// The same device before every write: the identity check of a port against what was found at
// connect (the system's identity and one identify request through a port double), and an update
// run that ends at once, with nothing more written, when its product is disconnected or another
// device answers on its port.
#include "flashing/flash_errors.h"
#include "sapi/sapi_packet.h"
#include "serial/port_lost_error.h"
#include "support/async_test_support.h"
#include "support/fake_byte_port.h"
#include "updator/product_identity.h"
#include "updator/product_updator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace hv::updator {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProjectIds;
using testing::FakeBytePort;
using testing::runAsync;

// Fills in only the path and the number; the other fields keep their defaults. Two identities made
// here are therefore equal when both arguments are, and a case that needs a serial number has to
// build its own.
serial::PortIdentity node(const QString &path, quint64 number)
{
    return serial::PortIdentity{.node = path, .deviceNumber = number};
}

// The device on each port as the test sets it: what the system tells, the project id that
// answers an identify request through a port double (none: silent), or a port that breaks.
struct Bench {
    // A port with no entry and a port whose entry is empty look the same to the reader: both give
    // no identity.
    std::map<QString, std::optional<serial::PortIdentity>> system;
    // The opener looks ports up with operator[], which adds an empty entry for an unknown port, so
    // a port that was never set up stays silent instead of failing.
    std::map<QString, std::optional<int>> answers;
    std::map<QString, bool> breaks;
    // Counts the ports opened through any opener of this bench, which shows whether a check
    // stopped before it touched the port.
    int opens = 0;

    // The callbacks made here and below hold a pointer to this bench and read its maps when
    // called. A test may thus change the maps in the middle of a run, but the bench must neither
    // move nor die before the callbacks do.
    PortIdentityReader reader()
    {
        return [this](const QString &port) { return system.contains(port) ? system.at(port) : std::nullopt; };
    }
    serial::PortOpener opener()
    {
        return [this](const QString &port) -> std::unique_ptr<serial::BytePort> {
            ++opens;
            auto fake = std::make_unique<FakeBytePort>(port);
            // The write handler is stored in the port itself, so it takes a plain pointer;
            // ownership goes to the caller with the return.
            FakeBytePort *raw = fake.get();
            fake->onWrite = [this, raw, port](const QByteArray &bytes) {
                // Only a write whose second byte is 6 counts as an identify request. The reply is
                // a packet with command 7 and the project id as its single payload byte; other
                // writes get no answer.
                if (bytes.size() < 2 || std::uint8_t(bytes[1]) != 6)
                    return;
                // A break wins over an answer set for the same port. It is posted to the event
                // loop, so it arrives after the write has returned, and with the port as its
                // context it is dropped if the port is destroyed first.
                if (breaks[port])
                    QTimer::singleShot(0, raw, [raw] { raw->breakLink(QStringLiteral("Qt SerialPort lost port: hang-up")); });
                else if (const std::optional<int> id = answers[port])
                    raw->deliverLater(sapi::encodeSapiPacket(sapi::SapiPacket{7, QByteArray(1, char(*id))}));
            };
            return fake;
        };
    }
    IdentifyRequest identify()
    {
        return [this](QString port, bool basecam) {
            return identifyOnPort(std::move(port), basecam, opener(), 100ms, 100ms);
        };
    }
};

// Starts from one recorded port and changes one thing per row: what the system says, what answers,
// or whether the link holds. The verdict must tell these apart: gone for a lost name or link,
// other for a different device, silent for no reply.
TEST(DeviceIdentity, ThePortMustLeadToTheSameDeviceAndTheSameProjectIdMustAnswer)
{
    testing::ensureCoreApplication();
    const QString port = QStringLiteral("/dev/ttyUSB0");
    // What connect is taken to have found. The first row repeats it exactly, with 25 as the number
    // of the recorded project id, and is the only one that may end in "same".
    const PortRecord recorded{port, node(QStringLiteral("/dev/pts/3"), 0x8803), HalvorineProjectIds::VLT_GCU_ID};
    const struct {
        const char *name;
        std::optional<serial::PortIdentity> system;
        std::optional<int> answer;
        bool breaks;
        PortVerdict verdict;
    } cases[] = {
        {"unchanged", node(QStringLiteral("/dev/pts/3"), 0x8803), 25, false, PortVerdict::same},
        {"the name leads nowhere", std::nullopt, 25, false, PortVerdict::gone},
        {"the name leads to another node", node(QStringLiteral("/dev/pts/7"), 0x8807), 25, false, PortVerdict::other},
        {"another serial number on the same node",
         serial::PortIdentity{.serialNumber = QStringLiteral("B"), .node = QStringLiteral("/dev/pts/3"), .deviceNumber = 0x8803},
         25, false, PortVerdict::other},
        {"another project id answers", node(QStringLiteral("/dev/pts/3"), 0x8803), 2, false, PortVerdict::other},
        {"nothing answers", node(QStringLiteral("/dev/pts/3"), 0x8803), std::nullopt, false, PortVerdict::silent},
        {"the port breaks while asked", node(QStringLiteral("/dev/pts/3"), 0x8803), std::nullopt, true, PortVerdict::gone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        // An empty value is stored as an entry too, and the reader then returns it as no identity.
        bench.system[port] = c.system;
        bench.answers[port] = c.answer;
        bench.breaks[port] = c.breaks;
        const PortCheck check = runAsync(checkSameDevice(recorded, bench.reader(), bench.identify()));
        EXPECT_EQ(check.verdict, c.verdict) << check.detail.toStdString();
        // The port is opened for the identify request only while the system shows the same device.
        EXPECT_EQ(bench.opens, c.system == recorded.system ? 1 : 0);
    }
}

// A flasher that notes the port it was made for and ends as the test says.
class ScriptedFlasher : public flashing::Flasher {
public:
    // A null pointer stands for a flash that succeeds; anything else is rethrown from flash().
    explicit ScriptedFlasher(std::exception_ptr failure) : m_failure(std::move(failure)) {}
    QCoro::Task<> flash(firmware::FirmwareImage, HalvorineProjectIds) override
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        co_return;
    }
    // Nothing to stop: flash() ends without ever waiting.
    void cancel() override {}

private:
    std::exception_ptr m_failure;
};

// A VORAN LT on ports GCU and BC with three modules planned through GCU; `flashed` lists the port
// of every flasher made, `onFlash` may change the bench after each flash and says how it ends.
struct IdentityRun {
    // Declared before the updator, whose callbacks point into it: members are destroyed in reverse
    // order, so the updator goes first.
    Bench bench;
    QStringList flashed;
    // The index starts at 1 and counts every flasher made, retries included, so it is not the
    // number of the module.
    std::function<std::exception_ptr(int flashIndex)> onFlash = [](int) { return std::exception_ptr(); };
    std::unique_ptr<ProductUpdator> updator;
    // Replaced by each progress event, so after a run it holds the last state sent for every row.
    QList<DeviceUpdateProgress> final;
    // Only an event that carries a disconnection writes here, so later events without one do not
    // erase it.
    std::optional<QString> announced;
    QTemporaryDir dir;
    DeviceRows rows;
    releases::PackageManifest manifest;

    // Sets up the state in which nothing has changed since connect. Only GCU gets an answer, as
    // the planned modules are all flashed through it.
    IdentityRun()
    {
        bench.system[QStringLiteral("GCU")] = node(QStringLiteral("/dev/pts/3"), 3);
        bench.system[QStringLiteral("BC")] = node(QStringLiteral("/dev/pts/4"), 4);
        bench.answers[QStringLiteral("GCU")] = registry::projectIdNumber(HalvorineProjectIds::VLT_GCU_ID);
    }

    // Writes the firmware file, wires the services to the bench, creates the updator, listens to
    // its events and only then runs, so that no progress event is missed. The rows and the
    // manifest are kept for a second run.
    void run()
    {
        const QString file = dir.filePath(QStringLiteral("fw.bin"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(64, '\1'));
        out.close();
        // Taken over the same 64 bytes as were written to the file; the two must be changed
        // together, or the digest in the manifest no longer fits the download.
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(QByteArray(64, '\1'), QCryptographicHash::Sha256).toHex());
        ProductUpdatorServices env;
        // Identify requests reach the bench through this opener, which is how a changed entry in
        // its answers is noticed during a run.
        env.openPort = bench.opener();
        env.portIdentity = bench.reader();
        env.identifyTimeout = 100ms;
        // Short pauses keep the retry and the three-module cases quick.
        env.attemptPause = 1ms;
        env.modulePause = 1ms;
        // Called once per attempt. The port is noted first, so the size passed on is already the
        // number of this flasher. The hook runs while the flasher is being made, before its flash:
        // a change to the bench does not stop this attempt but is met by the next identity check.
        env.createFlasher = [this](const registry::TargetRegistration &, const QString &port) {
            flashed << port;
            return std::make_unique<ScriptedFlasher>(onFlash(int(flashed.size())));
        };
        env.download = [file](releases::ManifestEntry, QString, registry::HalvorineProduct) -> QCoro::Task<QString> {
            co_return file;
        };
        updator = std::make_unique<ProductUpdator>(
            registry::HalvorineProduct::voranLtGimbal,
            QList<sapi::ScanResult>{{QStringLiteral("GCU"), HalvorineProjectIds::VLT_GCU_ID},
                                    {QStringLiteral("BC"), HalvorineProjectIds::BC_MCU_ID}},
            env);
        QObject::connect(updator.get(), &ProductUpdator::runEvent, [this](const UpdateRunEvent &event) {
            if (const auto *progress = std::get_if<DeviceProgressEvent>(&event)) {
                final = progress->devices;
                if (progress->disconnection)
                    announced = progress->disconnection;
            }
        });
        // Cuts the product's rows down to the three modules the cases count on; each list of
        // expected stages has one entry for each of them.
        for (const DeviceRow &row : updator->rows()) {
            if (row.deviceId != HalvorineProjectIds::VLT_GCU_ID && row.deviceId != HalvorineProjectIds::GPM_ID
                && row.deviceId != HalvorineProjectIds::GIMBAL_WIRELESS_ID)
                continue;
            rows.append(row);
            // Keyed by the firmware's project id, which can differ from the row's device id, as a
            // module may run firmware registered under another id.
            manifest[row.target.projectId] = releases::ManifestEntry{row.target.projectId, QStringLiteral("1.0.0"),
                                                                     QStringLiteral("fw.bin"), digest};
        }
        runAsync(updator->run(rows, true, manifest, QStringLiteral("pkg")));
    }
    // The same rows once more through the same updator.
    void runAgain() { runAsync(updator->run(rows, true, manifest, QStringLiteral("pkg"))); }

    QList<UpdatorDeviceStage> stages() const
    {
        QList<UpdatorDeviceStage> out;
        for (const DeviceUpdateProgress &d : final)
            out << d.stage;
        return out;
    }
};

using S = UpdatorDeviceStage;

// Each case scripts how flashes end and what changes on the bench, then compares the ports
// flashed, the final stages and the disconnection text. The list of ports shows retries: a
// time-out on the first flash gives four entries for three modules, while a lost port gives one.
TEST(DeviceIdentityRun, ADisconnectedOrReplacedProductEndsTheRunWithNothingMoreWritten)
{
    const QString gone = QStringLiteral("The product was disconnected from GCU");
    const QString other = QStringLiteral("Another device now answers on GCU; stopping so that it is not flashed");
    const struct {
        const char *name;
        std::function<std::exception_ptr(Bench &, int)> afterFlash;
        // One entry per flasher made, so its length is the number of attempts and not of modules
        // done.
        QStringList flashed;
        QList<S> stages;
        std::optional<QString> line;
    } cases[] = {
        {"the same product all along",
         [](Bench &, int) { return std::exception_ptr(); }, {"GCU", "GCU", "GCU"}, {S::done, S::done, S::done}, std::nullopt},
        {"a time-out is retried, not a disconnection",
         [](Bench &, int n) {
             return n == 1 ? std::make_exception_ptr(flashing::FlashTimeoutError(QStringLiteral("Timeout waiting for ACKs"), 1s))
                           : std::exception_ptr();
         },
         {"GCU", "GCU", "GCU", "GCU"}, {S::done, S::done, S::done}, std::nullopt},
        {"the port hangs up during the first module: no retry, no further module",
         [](Bench &, int) { return std::make_exception_ptr(serial::PortLostError(QStringLiteral("Qt SerialPort lost port GCU: hang-up"))); },
         {"GCU"}, {S::disconnected, S::disconnected, S::disconnected}, gone},
        {"the name leads nowhere before the second module",
         [](Bench &b, int) { b.system[QStringLiteral("GCU")] = std::nullopt; return std::exception_ptr(); },
         {"GCU"}, {S::done, S::disconnected, S::disconnected}, gone},
        {"another product took the name before the second module",
         [](Bench &b, int) { b.system[QStringLiteral("GCU")] = node(QStringLiteral("/dev/pts/9"), 9); return std::exception_ptr(); },
         {"GCU"}, {S::done, S::disconnected, S::disconnected}, other},
        {"another kind of device answers on the same node",
         [](Bench &b, int) { b.answers[QStringLiteral("GCU")] = 2; return std::exception_ptr(); },
         {"GCU"}, {S::done, S::disconnected, S::disconnected}, other},
        {"a retry finds another product",
         [](Bench &b, int) {
             // Here the flash itself also fails. The status error alone would not end the run; the
             // check before the retry finds node 9 where node 3 was recorded, so the first module
             // ends as disconnected and no second flasher is made.
             b.system[QStringLiteral("GCU")] = node(QStringLiteral("/dev/pts/9"), 9);
             return std::make_exception_ptr(flashing::FlashStatusError(sapi::DlStatus::rxOk, sapi::DlStatus::sectorWriteFailed));
         },
         {"GCU"}, {S::disconnected, S::disconnected, S::disconnected}, other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IdentityRun run;
        run.onFlash = [&run, &c](int n) { return c.afterFlash(run.bench, n); };
        run.run();
        EXPECT_EQ(run.flashed, c.flashed);
        EXPECT_EQ(run.stages(), c.stages);
        // The text is read both from the updator and from the event, since the two must agree;
        // with no line expected, both must be empty.
        EXPECT_EQ(run.updator->disconnection(), c.line);
        EXPECT_EQ(run.announced, c.line);
        if (c.line) {
            // Nothing more goes through this updator: no restart, and a new run writes nothing.
            EXPECT_THROW(runAsync(run.updator->hardRefresh()), hv::Error);
            run.runAgain();
            // An unchanged list proves that the second run made no flasher. Its stages are all
            // disconnected, even for a module that the first run had finished.
            EXPECT_EQ(run.flashed, c.flashed);
            EXPECT_EQ(run.stages(), QList<S>(3, S::disconnected));
        }
    }
}

} // namespace
} // namespace hv::updator
