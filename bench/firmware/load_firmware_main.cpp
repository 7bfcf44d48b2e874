// load_firmware FILE [--classify]: loads one firmware file as the tool does and reports time
// and peak memory; the benchmark scripts run it beside other tools.
#include "firmware/firmware_classifier.h"
#include "firmware/firmware_file_loader.h"
#include "services/error.h"
#include "services/logging_service.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <sys/resource.h>

// Exits with 2 when no file is named, 1 when loading or classifying throws hv::Error, and 0
// otherwise, also when classification finds nothing.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_firmware FILE [--classify]\n");
        return 2;
    }
    // Comes before the load because records kept in memory would count towards the peak printed at
    // the end.
    hv::services::LoggingService::instance().setKeepRecords(false);
    try {
        QElapsedTimer timer;
        timer.start();
        const hv::firmware::FirmwareImage image = hv::firmware::loadFirmwareFile(QString::fromLocal8Bit(argv[1]));
        // Taken before the printing, so that output is not part of the load time.
        const qint64 loadNs = timer.nsecsElapsed();
        std::printf("load_ms %.1f\nimage_bytes %lld\n", double(loadNs) / 1e6, static_cast<long long>(image.size()));
        if (argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("--classify")) {
            timer.restart();
            const auto result = hv::firmware::classify(image);
            // The result may be empty and is tested before each access; "none" then stands for the
            // project, followed by an empty version.
            std::printf("classify_ms %.1f\nclassified %s %s\n", double(timer.nsecsElapsed()) / 1e6,
                        result ? qPrintable(hv::registry::projectIdText(result->projectId)) : "none",
                        result ? qPrintable(result->version) : "");
        }
        rusage usage{};
        // On Linux ru_maxrss is the process's highest resident size so far, in KiB. With
        // --classify it therefore covers both steps, not the load alone.
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    } catch (const hv::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
