// loop_gaps FILE: how long the event loop stands still while a firmware file is read, verified
// and parsed, the synchronous way and the way the updator and the manual update dialog do it
// (one block per turn of the loop). A 1 ms precise timer notes the longest gap between two of
// its ticks while each path runs; bench/firmware/loop_gaps makes the file and runs this.
#include "firmware/firmware_file_loader.h"
#include "releases/file_digest.h"
#include "releases/private_cache.h"
#include "services/logging_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

struct Figures {
    double longestGapMs = 0;
    int gapsOver10Ms = 0;
    double totalMs = 0;
    qsizetype imageBytes = 0;
};

// Runs `work` from the event loop and notes the longest time between two turns of the loop.
Figures measure(const std::function<QCoro::Task<hv::firmware::FirmwareImage>()> &work)
{
    Figures figures;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = double(now - lastTick) / 1e6;
        figures.longestGapMs = std::max(figures.longestGapMs, gap);
        figures.gapsOver10Ms += gap > 10 ? 1 : 0;
        lastTick = now;
    });
    bool done = false;
    // Kept until the figures are taken: a flash frees the image later, in a turn of its own.
    hv::firmware::FirmwareImage image;
    auto run = [&]() -> QCoro::Task<> {
        image = co_await work();
        figures.imageBytes = image.size();
        done = true;
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, [&] {
        clock.start();
        ticker.start();
        run();
    });
    QCoreApplication::exec();
    ticker.stop();
    // The last stretch, from the last tick to the end of the work, is a gap as well.
    figures.totalMs = double(clock.nsecsElapsed()) / 1e6;
    figures.longestGapMs = std::max(figures.longestGapMs, figures.totalMs - double(lastTick) / 1e6);
    if (!done)
        std::fprintf(stderr, "the work did not finish\n");
    return figures;
}

void print(const char *what, const Figures &f)
{
    std::printf("%-40s longest gap %7.1f ms  gaps over 10 ms %4d  total %6.0f ms  image %lld bytes\n", what,
                f.longestGapMs, f.gapsOver10Ms, f.totalMs, static_cast<long long>(f.imageBytes));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: loop_gaps FILE\n");
        return 2;
    }
    hv::services::LoggingService::instance().setKeepRecords(false);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString name = path.section(QLatin1Char('/'), -1);
    const std::optional<QString> digest = hv::releases::sha256HexOfFile(path);
    if (!digest) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    constexpr qint64 limit = 1LL << 30;
    try {
        // What the machine itself adds: the same timer over an idle second.
        print("idle loop (the machine's own noise):", measure([]() -> QCoro::Task<hv::firmware::FirmwareImage> {
                  co_await QCoro::sleepFor(std::chrono::seconds(1));
                  co_return hv::firmware::FirmwareImage();
              }));
        // The update: read the cached file, check its digest on the bytes read, parse those bytes.
        print("update, synchronous (before):", measure([&]() -> QCoro::Task<hv::firmware::FirmwareImage> {
                  co_return hv::firmware::loadFirmwareBytes(hv::releases::readVerifiedFile(path, *digest, limit), name);
              }));
        print("update, a block per turn (after):", measure([&]() -> QCoro::Task<hv::firmware::FirmwareImage> {
                  QByteArray bytes = co_await hv::releases::readVerifiedFileAsync(path, *digest, limit);
                  co_return co_await hv::firmware::loadFirmwareBytesAsync(std::move(bytes), name);
              }));
        // The manual update dialog: a picked file read and parsed.
        print("picked file, synchronous (before):", measure([&]() -> QCoro::Task<hv::firmware::FirmwareImage> {
                  co_return hv::firmware::loadFirmwareFile(path);
              }));
        print("picked file, a piece per turn (after):", measure([&]() -> QCoro::Task<hv::firmware::FirmwareImage> {
                  co_return co_await hv::firmware::loadFirmwareFileAsync(path);
              }));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
