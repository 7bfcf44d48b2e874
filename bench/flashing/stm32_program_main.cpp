// Programs and verifies one image on an STM32 system bootloader through the tool's own client,
// exactly as the Basecam MCU flasher does once the controller sits in its bootloader.
//   stm32_program [--tool-logging] PORT IMAGE.bin
// --tool-logging logs as the tool's command line does (the log file open, so every protocol line
// is built for the diagnostic buffer); without it no line is kept and none is built.
// Exit 0 when the image was written, read back equal and started; 1 with the error otherwise.
// Prints "programmed in {ms} ms": the sequence alone, from opening the port to the jump, without
// the process's start-up (Qt's libraries take some 40 to 90 ms to load here).
#include "flashing/stm32_program_image.h"
#include "services/logger_names.h"
#include "services/logging_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<> run(QString port, QByteArray image, int *status)
{
    hv::flashing::Stm32ProgramContext context;
    context.logger = &hv::services::logger(hv::services::LoggerName::basecamMcuFlasher);
    try {
        QElapsedTimer clock;
        clock.start();
        co_await hv::flashing::programStm32Image(port, image, context);
        std::printf("programmed in %lld ms\n", static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
        *status = 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "stm32_program: %s\n", e.what());
        *status = 1;
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool toolLogging = args.removeAll(QStringLiteral("--tool-logging")) > 0;
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: stm32_program [--tool-logging] PORT IMAGE.bin\n");
        return 2;
    }
    hv::services::LoggingService::instance().setKeepRecords(false);
    if (toolLogging) {
        QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
        QCoreApplication::setApplicationName(QStringLiteral("stm32_program"));
        try {
            hv::services::LoggingService::instance().initialise();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "stm32_program: %s\n", e.what());
            return 2;
        }
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "stm32_program: cannot read %s\n", qPrintable(args[1]));
        return 2;
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] { run(args[0], file.readAll(), &status); });
    app.exec();
    return status;
}
