// Speed goals of the developer window, with 100,000 records in memory:
//   - opening the window (its model built from the in-memory records, the ALL filter, and the
//     first screenful of lines formatted) takes under 200 ms;
//   - a burst of 10,000 new records costs one list update per 75 ms batch, not one per record.
// usage: build/bench/ui/bench_developer_window
#include "services/logger_names.h"
#include "services/logging_service.h"
#include "ui/developer/developer_window_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>

#include <benchmark/benchmark.h>

namespace {

using hv::services::LogLevel;

constexpr int kRecordsInMemory = 100000;
constexpr int kBurst = 10000;
constexpr int kVisibleLines = 14; // 250 px strip less the toolbar, 18 px lines

void fillMemory()
{
    auto &logging = hv::services::LoggingService::instance();
    const auto &log = hv::services::logger(hv::services::LoggerName::sapiClient);
    const LogLevel levels[] = {LogLevel::Fine, LogLevel::Info, LogLevel::Info, LogLevel::Warning, LogLevel::Severe};
    for (int i = int(logging.records().size()); i < kRecordsInMemory; ++i)
        log.log(levels[i % 5], QStringLiteral("record %1: SAPI frame 0x2A answered in 3 ms").arg(i));
}

hv::ui::DeveloperWindowServices services()
{
    hv::ui::DeveloperWindowServices s;
    s.logging = &hv::services::LoggingService::instance();
    return s;
}

void OpenWindowWith100kRecords(benchmark::State &state)
{
    fillMemory();
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        hv::ui::DeveloperWindowModel window(services());
        auto &lines = window.lineModel();
        for (int row = lines.rowCount() - kVisibleLines; row < lines.rowCount(); ++row) {
            benchmark::DoNotOptimize(lines.data(lines.index(row), hv::ui::LogListModel::LineRole));
            benchmark::DoNotOptimize(lines.data(lines.index(row), hv::ui::LogListModel::ColorRole));
        }
        worstMs = std::max(worstMs, clock.nsecsElapsed() / 1e6);
    }
    state.counters["records"] = double(hv::services::LoggingService::instance().records().size());
    state.counters["worst_ms"] = worstMs;
    state.counters["goal_ms"] = 200;
}
BENCHMARK(OpenWindowWith100kRecords)->Unit(benchmark::kMillisecond)->Iterations(10);

void BurstOf10kRecords(benchmark::State &state)
{
    fillMemory();
    const auto &log = hv::services::logger(hv::services::LoggerName::sapiClient);
    double updatesPerBatch = 0;
    double batches = 0;
    for (auto _ : state) {
        hv::ui::DeveloperWindowModel window(services());
        auto &lines = window.lineModel();
        int inserts = 0;
        QObject::connect(&lines, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
        const int before = lines.count();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kBurst; ++i)
            log.info(QStringLiteral("burst %1").arg(i));
        const double burstMs = clock.nsecsElapsed() / 1e6;
        while (lines.count() < before + kBurst)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The burst may straddle a batch boundary only if logging it took longer than a batch.
        const double spanned = 1 + std::floor(burstMs / 75.0);
        batches = spanned;
        updatesPerBatch = inserts / spanned;
        state.counters["list_updates"] = inserts;
        state.counters["burst_ms"] = burstMs;
    }
    state.counters["batches_spanned"] = batches;
    state.counters["updates_per_batch"] = updatesPerBatch;
}
BENCHMARK(BurstOf10kRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    hv::services::LoggingService::instance().setConsoleEcho(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
