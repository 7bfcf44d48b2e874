// Every wait the tool is told to make (between flash attempts and between modules, a gimbal's
// power cycle, the Basecam controller's boot and reset waits, the repeated CAN start, the STM32
// synchronisation retry) measured from outside, on the bytes and calls it causes, at its real
// length: never shorter than prescribed, not much longer. All run at once on one event loop.
#include "flashing/basecam_can_flasher.h"
#include "flashing/basecam_mcu_flasher.h"
#include "flashing/stm32_bootloader.h"
#include "sapi/sapi_packet.h"
#include "sapi/soft_power_cycle.h"
#include "support/fake_byte_port.h"
#include "support/async_test_support.h"
#include "updator/product_updator.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace hv::testing {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProjectIds;

// Moments on one clock, by name.
class Moments {
public:
    Moments() { m_clock.start(); }
    void mark(const std::string &name) { m_at.emplace(name, m_clock.nsecsElapsed()); }
    bool has(const std::string &name) const { return m_at.contains(name); }
    // Milliseconds, with fractions, from one moment to the other.
    double between(const std::string &from, const std::string &to) const
    {
        return (m_at.at(to) - m_at.at(from)) / 1e6;
    }

private:
    QElapsedTimer m_clock;
    std::map<std::string, qint64> m_at; // the first time each moment came
};

QByteArray frame(std::uint8_t command, const QByteArray &payload = {})
{
    return sapi::encodeSapiPacket(sapi::SapiPacket{command, payload});
}

std::uint8_t commandOf(const QByteArray &written) { return written.size() > 1 ? std::uint8_t(written[1]) : 0; }

// A flasher that fails its first `failures` flashes at once and notes when each one starts and ends.
class TimedFlasher : public flashing::Flasher {
public:
    TimedFlasher(Moments *moments, std::string name, bool fail) : m_moments(moments), m_name(std::move(name)), m_fail(fail) {}
    QCoro::Task<> flash(firmware::FirmwareImage, HalvorineProjectIds) override
    {
        m_moments->mark(m_name + " start");
        m_moments->mark(m_name + " end");
        if (m_fail)
            throw hv::Error(QStringLiteral("made to fail"));
        co_return;
    }
    void cancel() override {}

private:
    Moments *m_moments;
    std::string m_name;
    bool m_fail;
};

// Two modules of a VORAN LT; the first fails once, so the run pauses once between attempts and
// once between modules.
QCoro::Task<> updateRun(Moments *moments)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fw.bin"));
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(64, '\1'));
    }
    // The run checks the file against its digest once more before each flash.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(64, '\1'), QCryptographicHash::Sha256).toHex());
    int created = 0;
    updator::ProductUpdatorServices env;
    env.createFlasher = [moments, &created](const registry::TargetRegistration &, const QString &) {
        ++created;
        const std::string name = created == 1 ? "attempt 1" : created == 2 ? "attempt 2" : "module 2";
        return std::make_unique<TimedFlasher>(moments, name, created == 1);
    };
    env.download = [file](releases::ManifestEntry, QString, registry::HalvorineProduct) -> QCoro::Task<QString> { co_return file; };
    // The same product answers on its ports before every attempt.
    env.portIdentity = [](const QString &port) { return std::optional(serial::PortIdentity{.node = port}); };
    env.identify = [](QString, bool basecam) -> QCoro::Task<std::optional<HalvorineProjectIds>> {
        co_return basecam ? HalvorineProjectIds::BC_MCU_ID : HalvorineProjectIds::VLT_GCU_ID;
    };
    updator::ProductUpdator updator(registry::HalvorineProduct::voranLtGimbal,
                                    {sapi::ScanResult{QStringLiteral("GCU"), HalvorineProjectIds::VLT_GCU_ID},
                                     sapi::ScanResult{QStringLiteral("BC"), HalvorineProjectIds::BC_MCU_ID}},
                                    env);
    releases::PackageManifest manifest;
    updator::DeviceRows rows;
    for (const updator::DeviceRow &row : updator.rows()) {
        if (row.deviceId != HalvorineProjectIds::VLT_GCU_ID && row.deviceId != HalvorineProjectIds::GPM_ID)
            continue;
        rows.append(row);
        manifest[row.target.projectId] = releases::ManifestEntry{row.target.projectId, QStringLiteral("1.0.0"),
                                                                 QStringLiteral("fw.bin"), digest};
    }
    co_await updator.run(rows, true, manifest, QStringLiteral("pkg"));
}

// The gimbal's power cycle with its real waits; the port notes when each action leaves.
QCoro::Task<> powerCycle(Moments *moments)
{
    auto opener = [moments](const QString &) {
        auto port = std::make_unique<FakeBytePort>();
        port->onWrite = [moments](const QByteArray &bytes) {
            const auto command = commandOf(bytes);
            if (command == 0x0B)
                moments->mark(bytes[4] == 1 ? "power off" : bytes[4] == 0 ? "power on" : "other action");
            else
                moments->mark("cache clear");
        };
        return port;
    };
    co_await sapi::softPowerCycleGimbal(QStringLiteral("GCU"), {}, opener);
    moments->mark("power cycle end");
}

// The controller asked into its bootloader: after its port closes, 3 s before the bootloader's port opens.
QCoro::Task<> basecamBoot(Moments *moments)
{
    flashing::BasecamMcuServices services;
    services.basecamOpener = [moments](const QString &) {
        auto port = std::make_unique<FakeBytePort>();
        FakeBytePort *raw = port.get();
        port->onWrite = [raw](const QByteArray &bytes) {
            if (commandOf(bytes) == 0x56)
                raw->deliverLater(frame(0x56, QByteArray(18, '\0')));
            else if (commandOf(bytes) == 0x33)
                raw->deliverLater(frame(0x72));
        };
        QObject::connect(raw, &serial::BytePort::closed, [moments] { moments->mark("basecam port closed"); });
        return port;
    };
    services.dfuOpener = [moments](const QString &) -> std::unique_ptr<serial::BytePort> {
        moments->mark("bootloader port opened");
        throw hv::Error(QStringLiteral("measured"));
    };
    flashing::BasecamMcuFlasher flasher(QStringLiteral("BC"), flashing::McuRecoveryMode::disabled, std::nullopt, services);
    try {
        co_await flasher.flash(QByteArray(16, '\1'), HalvorineProjectIds::BC_MCU_ID);
    } catch (const std::exception &) {
    }
}

// Recovery through the control unit: 100 ms for the action to leave, then 5 s for the reset.
QCoro::Task<> gcuRecovery(Moments *moments)
{
    flashing::BasecamMcuServices services;
    services.gcuOpener = [moments](const QString &) {
        auto port = std::make_unique<FakeBytePort>();
        port->onWrite = [moments](const QByteArray &) { moments->mark("mcu boot action sent"); };
        QObject::connect(port.get(), &serial::BytePort::closed, [moments] { moments->mark("gcu port closed"); });
        return port;
    };
    services.dfuOpener = [moments](const QString &) -> std::unique_ptr<serial::BytePort> {
        moments->mark("recovery bootloader port opened");
        throw hv::Error(QStringLiteral("measured"));
    };
    flashing::BasecamMcuFlasher flasher(QStringLiteral("BC"), flashing::McuRecoveryMode::automatic, QStringLiteral("GCU"), services);
    try {
        co_await flasher.flash(QByteArray(16, '\1'), HalvorineProjectIds::BC_MCU_ID);
    } catch (const std::exception &) {
    }
}

// The GPS/IMU module's start, confirmed, then repeated 2 s later.
QCoro::Task<> canRepeatedStart(Moments *moments)
{
    flashing::BasecamCanServices services;
    services.opener = [moments](const QString &) {
        auto port = std::make_unique<FakeBytePort>();
        FakeBytePort *raw = port.get();
        port->onWrite = [moments, raw, starts = 0](const QByteArray &bytes) mutable {
            if (commandOf(bytes) == 0x56) {
                raw->deliverLater(frame(0x56, QByteArray(18, '\0')));
            } else if (commandOf(bytes) == 0x4E && ++starts == 1) {
                raw->deliver(frame(0x43, QByteArray(1, char(0x4E))));
                moments->mark("first start confirmed");
            } else if (commandOf(bytes) == 0x4E) {
                moments->mark("start repeated");
                raw->breakLink();
            }
        };
        return port;
    };
    flashing::BasecamCanFlasher flasher(QStringLiteral("BC"), services);
    try {
        co_await flasher.flash(QByteArray(128, '\1'), HalvorineProjectIds::BC_GPS_IMU_SENSOR_ID);
    } catch (const std::exception &) {
    }
}

// A bootloader whose first answer to 0x7F is noise: the second try comes 200 ms after it.
QCoro::Task<> stm32SyncRetry(Moments *moments)
{
    FakeBytePort port;
    port.onWrite = [moments, &port, syncs = 0](const QByteArray &) mutable {
        if (++syncs == 1) {
            port.deliver(QByteArray(1, '\0'));
            moments->mark("noise answered");
        } else {
            moments->mark("sync repeated");
            port.deliverLater(QByteArray(1, char(0x79)));
        }
    };
    flashing::Stm32Bootloader loader(&port);
    co_await loader.sync();
}

TEST(PrescribedWaits, NoneEndsEarlyAndNoneRunsMuchLonger)
{
    ensureCoreApplication();
    // Measured at their real length, whatever the shell running the suite has set.
    qunsetenv("HALVORINE_TEST_PAUSE_SCALE");
    Moments moments;
    runAsync(
        [](Moments *m) -> QCoro::Task<> {
            // Started together (tasks run up to their first wait at once), awaited one by one.
            QCoro::Task<> tasks[] = {updateRun(m), powerCycle(m), basecamBoot(m), gcuRecovery(m), canRepeatedStart(m),
                                     stm32SyncRetry(m)};
            for (QCoro::Task<> &task : tasks)
                co_await std::move(task);
        }(&moments),
        60s);

    struct Wait {
        const char *name;
        const char *from;
        const char *to;
        double prescribedMs;
    };
    const Wait waits[] = {
        {"between attempts", "attempt 1 end", "attempt 2 start", 1000},
        {"between modules", "attempt 2 end", "module 2 start", 3000},
        {"after power-off", "power off", "power on", 1000},
        {"after power-on", "power on", "cache clear", 10000},
        {"after the cache clear", "cache clear", "power cycle end", 2500},
        {"Basecam boot", "basecam port closed", "bootloader port opened", 3000},
        {"MCU boot action leaving", "mcu boot action sent", "gcu port closed", 100},
        {"controller reset by the control unit", "gcu port closed", "recovery bootloader port opened", 5000},
        {"before the repeated CAN start", "first start confirmed", "start repeated", 2000},
        {"between STM32 sync attempts", "noise answered", "sync repeated", 200},
    };
    constexpr double kTolerance = 750; // a busy machine may be late; never early
    for (const Wait &wait : waits) {
        SCOPED_TRACE(wait.name);
        ASSERT_TRUE(moments.has(wait.from) && moments.has(wait.to)) << wait.from << " / " << wait.to;
        const double measured = moments.between(wait.from, wait.to);
        EXPECT_GE(measured, wait.prescribedMs) << "ended early";
        EXPECT_LE(measured, wait.prescribedMs + kTolerance);
    }
}

// The tests' pause scale: only a fraction above 0 and at most 1 shortens a pause; anything else
// leaves it at its prescribed length.
TEST(PrescribedWaits, OnlyAFractionUpToOneScalesThemForTests)
{
    const struct {
        const char *value; // null: not set
        std::chrono::milliseconds expected; // for a prescribed 13500 ms
    } cases[] = {
        {nullptr, 13500ms}, {"", 13500ms},   {"0.1", 1350ms},  {"1", 13500ms},   {"0.0001", 1ms},
        {"0", 13500ms},     {"-0.5", 13500ms}, {"2", 13500ms}, {"1.5", 13500ms}, {"nan", 13500ms},
        {"inf", 13500ms},   {"0.1s", 13500ms}, {"ten", 13500ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        if (c.value)
            qputenv("HALVORINE_TEST_PAUSE_SCALE", c.value);
        else
            qunsetenv("HALVORINE_TEST_PAUSE_SCALE");
        EXPECT_EQ(services::prescribedPause(13500ms), c.expected);
        // An installed program (not run from its build tree) always waits the prescribed length.
        EXPECT_EQ(services::prescribedPauseFor(13500ms, QString::fromLatin1(c.value), false), 13500ms);
    }
    qunsetenv("HALVORINE_TEST_PAUSE_SCALE");
}

} // namespace
} // namespace hv::testing
