// Cost of logging: records written encrypted to the log file, and detail records that only
// enter the diagnostic buffer.
#include "services/logger.h"
#include "services/logging_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using hv::services::Logger;
using hv::services::LoggingService;

// The message is formatted inside the timed loop, so its cost is part of the figure, as it is in
// the finer benchmark below.
void fineRecordsToFile(benchmark::State &state)
{
    const Logger log(QStringLiteral("SapiClient"));
    const int records = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < records; ++i)
            log.fine(QStringLiteral("Received packet %1 from COM3 (64 bytes)").arg(i));
    }
    // Counts records rather than iterations: three iterations of 100,000 give 300,000 items, from
    // which the library derives records per second.
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(fineRecordsToFile)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void finerRecordsToBuffer(benchmark::State &state)
{
    const Logger log(QStringLiteral("SapiClient"));
    const int records = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < records; ++i)
            log.finer(QStringLiteral("Segment %1 acknowledged").arg(i));
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(finerRecordsToBuffer)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last among main's locals; the directory is removed with it.
    QTemporaryDir data;
    // Must be set before the logging service initialises, since Qt on Linux derives its data
    // location from this variable. The organisation and application names are part of that path
    // too, so they also come first.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
    QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool"));
    QCoreApplication app(argc, argv);
    LoggingService &logging = LoggingService::instance();
    logging.initialise();
    // As on the command line: no in-memory list, no console.
    logging.setKeepRecords(false);
    logging.setConsoleEcho(false);

    // Initialize takes the flags it knows out of argv; whatever is left is reported as
    // unrecognised and ends the program before a benchmark runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
