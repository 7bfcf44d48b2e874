// Programs and verifies one image on an STM32 system bootloader through the tool's own client,
// exactly as the Basecam MCU flasher does once the controller sits in its bootloader.
//   stm32_program PORT IMAGE.bin
// Exit 0 when the image was written, read back equal and started; 1 with the error otherwise.
// Prints "programmed in {ms} ms": the sequence alone, from opening the port to the jump, without
// the process's start-up (Qt's libraries take some 40 to 90 ms to load here).
#include "flashing/stm32_program_image.h"
#include "services/logger_names.h"
#include "services/logging_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: stm32_program PORT IMAGE.bin\n");
        return 2;
    }
    hv::services::LoggingService::instance().setKeepRecords(false);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "stm32_program: cannot read %s\n", argv[2]);
        return 2;
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] { run(QString::fromLocal8Bit(argv[1]), file.readAll(), &status); });
    app.exec();
    return status;
}
