#include "cli/shared_downloads.h"

#include "support/async_test_support.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace {

using hv::cli::SharedDownloads;
using namespace std::chrono_literals;

// One file fetched by several products at once goes over the wire once at a time: the others
// wait for it and then take it (from the cache, through their own call); different files go side
// by side; a failed fetch fails its own caller only, and the next one tries again.
TEST(SharedDownloadsTest, OneFileIsFetchedByOneProductAtATime)
{
    hv::testing::ensureCoreApplication();
    SharedDownloads downloads;
    QMap<QString, int> running;
    QMap<QString, int> most;
    int allAtOnce = 0;
    int total = 0;
    QStringList order;
    bool failFirst = true;
    const auto start = [&](QString file, QString who) {
        return [&, file, who]() -> QCoro::Task<QString> {
            ++running[file];
            ++total;
            most[file] = std::max(most[file], running[file]);
            allAtOnce = std::max(allAtOnce, total);
            co_await QCoro::sleepFor(30ms);
            --running[file];
            --total;
            order << who;
            if (who == QLatin1String("a1") && failFirst) {
                failFirst = false;
                throw std::runtime_error("connection refused");
            }
            co_return QStringLiteral("/cache/") + file;
        };
    };
    const auto all = [&]() -> QCoro::Task<QStringList> {
        auto a1 = downloads.fetch(QStringLiteral("a"), start(QStringLiteral("a"), QStringLiteral("a1")));
        auto a2 = downloads.fetch(QStringLiteral("a"), start(QStringLiteral("a"), QStringLiteral("a2")));
        auto b1 = downloads.fetch(QStringLiteral("b"), start(QStringLiteral("b"), QStringLiteral("b1")));
        auto a3 = downloads.fetch(QStringLiteral("a"), start(QStringLiteral("a"), QStringLiteral("a3")));
        QStringList results;
        try {
            results << co_await std::move(a1);
        } catch (const std::exception &e) {
            results << QString::fromLatin1(e.what());
        }
        results << co_await std::move(a2) << co_await std::move(b1) << co_await std::move(a3);
        co_return results;
    };
    const QStringList results = hv::testing::runAsync(all(), 5s);
    EXPECT_EQ(results, (QStringList{"connection refused", "/cache/a", "/cache/b", "/cache/a"}));
    EXPECT_EQ(most.value("a"), 1) << "never two fetches of one file at once";
    EXPECT_EQ(allAtOnce, 2) << "different files side by side";
    EXPECT_EQ(order.size(), 4);
}

} // namespace
