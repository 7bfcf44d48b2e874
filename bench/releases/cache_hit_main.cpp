// Times cache hits of S3ReleaseRepository::download on one cached file: every call reads the
// file and checks its SHA-256 against the manifest's digest, with no network. Prints the best
// time of RUNS calls in seconds.
//   release_cache_hit CACHE_ROOT PACKAGE FILE_NAME SHA256 [RUNS]
// The file must already sit at CACHE_ROOT/vlt/PACKAGE/FILE_NAME.
#include "releases/s3_release_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {
// A free coroutine with its arguments by value: nothing it uses can go away while it waits.
QCoro::Task<> timeHits(QStringList args, int runs, int *status)
{
    // No server: a miss would fail, so every completed call was a verified hit.
    hv::releases::S3ReleaseRepository repository(QUrl(QStringLiteral("file:///nonexistent/")), args[1]);
    qint64 best = -1;
    try {
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            co_await repository.download(args[4], args[3], args[2], hv::registry::HalvorineProduct::voranLtGimbal);
            const qint64 ns = timer.nsecsElapsed();
            best = best < 0 ? ns : std::min(best, ns);
        }
        std::printf("%.6f\n", double(best) / 1e9);
        *status = 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cache hit failed: %s\n", e.what());
    }
    QCoreApplication::exit(*status);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: release_cache_hit CACHE_ROOT PACKAGE FILE_NAME SHA256 [RUNS]\n");
        return 2;
    }
    const int runs = args.size() > 5 ? args[5].toInt() : 5;
    int status = 1;
    QTimer::singleShot(0, &app, [&] { timeHits(args, runs, &status); });
    app.exec();
    return status;
}
