#include "cli/bench_watch.h"

#include "sapi/bench_products.h"
#include "serial/port_watcher.h"
#include "support/async_test_support.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace {

using hv::cli::BenchWatch;
using hv::registry::HalvorineProjectIds;
using hv::sapi::ProductCandidate;
using hv::sapi::ScanResult;
using namespace std::chrono_literals;

// A bench with fake ports: what each port answers, which ports are plugged in, and every update
// started (a product's update takes `updateTime`).
struct Bench {
    QMap<QString, HalvorineProjectIds> answers{
        {"/b/vlt0/port0", HalvorineProjectIds::VLT_GCU_ID}, {"/b/vlt0/port1", HalvorineProjectIds::BC_MCU_ID},
        {"/b/vlt1/port0", HalvorineProjectIds::VLT_GCU_ID}, {"/b/vlt1/port1", HalvorineProjectIds::BC_MCU_ID},
        {"/b/x/port0", HalvorineProjectIds::GCU_ID},        {"/b/x/port1", HalvorineProjectIds::BC_MCU_ID},
        {"/b/x/port2", HalvorineProjectIds::VLT_GCU_ID}};
    QStringList plugged;
    QStringList starting; // plugged in, not answering yet
    QStringList scanned;
    QStringList updates; // "port0,port1" per update started
    QStringList refusals;
    int running = 0;
    int mostAtOnce = 0;
    std::chrono::milliseconds updateTime{0};
    hv::serial::PortWatcher watcher{[this] { return plugged; }, 10ms};
    BenchWatch watch{BenchWatch::Services{
                         [this](QStringList ports) -> QCoro::Task<QList<ScanResult>> {
                             QList<ScanResult> results;
                             for (const QString &port : ports) {
                                 scanned << port;
                                 const bool answers_ = answers.contains(port) && !starting.contains(port);
                                 results.append(ScanResult{port, answers_ ? std::optional(answers[port]) : std::nullopt});
                             }
                             co_return results;
                         },
                         [this](ProductCandidate product) -> QCoro::Task<> {
                             updates << hv::sapi::portsOf(product).join(',');
                             mostAtOnce = std::max(mostAtOnce, ++running);
                             if (updateTime.count() > 0)
                                 co_await QCoro::sleepFor(updateTime);
                             --running;
                         },
                         [this](const QString &error) { refusals << error; }},
                     &watcher, nullptr, 20ms};

    void plug(const QString &folder)
    {
        for (const QString &port : answers.keys())
            if (port.startsWith(folder + '/'))
                plugged << port;
        watcher.poll();
    }
    void unplug(const QString &folder)
    {
        plugged.erase(std::remove_if(plugged.begin(), plugged.end(), [&](const QString &p) { return p.startsWith(folder + '/'); }),
                      plugged.end());
        watcher.poll();
    }
};

// Plugged in: updated once, and not again while it stays; unplugged and plugged in again: updated
// again. Only ports that appeared are probed.
TEST(BenchWatchTest, AProductIsUpdatedOncePerPlugging)
{
    hv::testing::ensureCoreApplication();
    Bench bench;
    bench.watch.start();
    bench.plug("/b/vlt0");
    EXPECT_EQ(bench.updates, QStringList{"/b/vlt0/port0,/b/vlt0/port1"});
    bench.watcher.poll();
    bench.watcher.poll();
    EXPECT_EQ(bench.updates.size(), 1) << "left alone while it stays plugged in";
    bench.unplug("/b/vlt0");
    bench.plug("/b/vlt1");
    bench.plug("/b/vlt0");
    EXPECT_EQ(bench.updates, (QStringList{"/b/vlt0/port0,/b/vlt0/port1", "/b/vlt1/port0,/b/vlt1/port1", "/b/vlt0/port0,/b/vlt0/port1"}));
    EXPECT_EQ(bench.scanned, (QStringList{"/b/vlt0/port0", "/b/vlt0/port1", "/b/vlt1/port0", "/b/vlt1/port1", "/b/vlt0/port0",
                                          "/b/vlt0/port1"}))
        << "a product already taken is never probed again while it stays";
}

// Products plugged in while another is being updated are updated beside it; one unplugged during
// its update is taken again once it is back and its update has ended; stopping waits for the
// updates under way.
TEST(BenchWatchTest, ProductsAreUpdatedSideBySideAndStoppingWaitsForThem)
{
    hv::testing::ensureCoreApplication();
    Bench bench;
    bench.updateTime = 200ms;
    bench.watch.start();
    bench.plug("/b/vlt0");
    bench.plug("/b/vlt1");
    EXPECT_EQ(bench.running, 2);
    bench.unplug("/b/vlt0");
    bench.plug("/b/vlt0");
    EXPECT_EQ(bench.updates.size(), 2) << "its first update has not ended yet";
    ASSERT_TRUE(hv::testing::waitUntil([&] { return bench.running == 0; }, 5s));
    EXPECT_EQ(bench.mostAtOnce, 2);
    bench.unplug("/b/vlt0");
    bench.plug("/b/vlt0");
    EXPECT_EQ(bench.updates.size(), 3);
    bool finished = false;
    QObject::connect(&bench.watch, &BenchWatch::finished, [&] { finished = true; });
    bench.watch.stop();
    EXPECT_FALSE(finished) << "an update is under way";
    bench.plug("/b/vlt1");
    ASSERT_TRUE(hv::testing::waitUntil([&] { return finished; }, 5s));
    EXPECT_EQ(bench.updates.size(), 3) << "nothing new is taken after the stop";
}

// Ports that cannot be told apart are refused once, and nothing is updated.
TEST(BenchWatchTest, PortsThatTwoProductsWouldShareAreRefusedOnce)
{
    hv::testing::ensureCoreApplication();
    Bench bench;
    bench.watch.start();
    bench.plug("/b/x");
    bench.watcher.poll();
    EXPECT_TRUE(bench.updates.isEmpty());
    EXPECT_EQ(bench.refusals,
              QStringList{"Port /b/x/port1 belongs to both VORAN Gimbal and VORAN LT Gimbal; connect one of them at a time."});
}

} // namespace

// A product whose module does not answer yet when its port appears (still starting) is probed
// again while it stays plugged in, and updated once it answers; a port that never answers keeps
// being probed, ever less often, without an update.
TEST(BenchWatchTest, APortThatAnsweredNothingIsProbedAgainUntilItAnswers)
{
    hv::testing::ensureCoreApplication();
    Bench bench;
    bench.answers.insert("/b/none/port0", HalvorineProjectIds::GCU_ID);
    bench.starting = {"/b/vlt0/port1", "/b/none/port0"};
    bench.watch.start();
    bench.plug("/b/vlt0");
    bench.plug("/b/none");
    ASSERT_TRUE(hv::testing::waitUntil([&] { return bench.scanned.count("/b/vlt0/port1") >= 2; }))
        << "probed again without being plugged in again";
    EXPECT_TRUE(bench.updates.isEmpty()) << "not a complete product yet";
    bench.starting.removeAll("/b/vlt0/port1");
    ASSERT_TRUE(hv::testing::waitUntil([&] { return !bench.updates.isEmpty(); }));
    EXPECT_EQ(bench.updates, QStringList{"/b/vlt0/port0,/b/vlt0/port1"});
    EXPECT_EQ(bench.scanned.count("/b/vlt0/port0"), 1) << "a port that answered is not probed again";
    const auto firstProbes = bench.scanned.count("/b/none/port0");
    EXPECT_GE(firstProbes, 2);
    QCoro::waitFor(QCoro::sleepFor(700ms));
    const auto laterProbes = bench.scanned.count("/b/none/port0") - firstProbes;
    EXPECT_GE(laterProbes, 1) << "still probed while plugged in";
    EXPECT_LE(laterProbes, 5) << "ever less often (20, 40, 80, 160, 320 ms...)";
    bench.unplug("/b/none");
    const auto afterUnplug = bench.scanned.count("/b/none/port0");
    QCoro::waitFor(QCoro::sleepFor(300ms));
    EXPECT_EQ(bench.scanned.count("/b/none/port0"), afterUnplug) << "not probed once it is gone";
    EXPECT_EQ(bench.updates.size(), 1);
    bench.watch.stop();
}
