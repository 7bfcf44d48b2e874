/*
 * Programs a whole image into an STM32 over its serial bootloader: synchronises, erases, writes
 * block by block, reads everything back, compares, and jumps to the flash base. programStm32Image
 * owns the port and the bootloader client and lends the client to programSequence, which runs the
 * steps strictly in order and leaves by exception on a failure or cancel. A cancel is honoured
 * only until the erase begins. After a failure the line is left to fall quiet before the exception
 * reaches the caller.
 */
#include "flashing/stm32_program_image.h"

#include "flashing/flash_errors.h"
#include "flashing/stm32_loader_error.h"
#include "serial/line_quiet.h"
#include "services/unsafe_section.h"

#include <optional>

#include <memory>

namespace hv::flashing {

namespace {

// Closes the client, then the port, however the sequence ends. Both are freed from the event
// loop: the sequence may end inside the port's own data signal (see Stm32Bootloader).
struct PortGuard {
    std::unique_ptr<serial::BytePort> port;
    std::unique_ptr<Stm32Bootloader> loader;
    ~PortGuard()
    {
        // Closing the client first drops its signal connections and its waiting reader, so closing
        // the port cannot resume a coroutine that is being torn down. Either pointer may still be
        // null, for instance when the opener throws.
        if (loader) {
            loader->close();
            loader.release()->deleteLater();
        }
        if (port) {
            serial::closePort(port.get());
            port.release()->deleteLater();
        }
    }
};

} // namespace

namespace {

QCoro::Task<> programSequence(Stm32Bootloader &loader, QByteArray image, const Stm32ProgramContext &context)
{
    const services::Logger &log = *context.logger;
    const auto checkCancelled = [&context] {
        if (context.cancelled && context.cancelled())
            throw FlashCancelledException();
    };
    std::optional<services::UnsafeSection> section;
    const auto report = [&context, &section](FlashStage stage, double fraction) {
        if (section)
            section->setFraction(fraction);
        if (context.report)
            context.report(FlashProgress{stage, fraction});
    };

    log.info(QStringLiteral("Synchronizing..."));
    co_await loader.sync();
    checkCancelled();
    log.info(QStringLiteral("Connected to bootloader."));

    // Must come before eraseAll(): get() notes whether the extended erase is offered, and
    // eraseAll() picks its command from that.
    co_await loader.get();
    checkCancelled();
    co_await loader.getId();
    checkCancelled();

    // From the erase to the jump into the new image the controller has no working firmware: no
    // cancel check, and interrupts wait (the estimate: an erase, then every byte written and read
    // back at 115200 baud, 11 bits each).
    const auto lineTime = std::chrono::milliseconds(image.size() * 2 * 11 * 1000 / 115200);
    // For 256 KiB the line time is 262144 * 22000 / 115200 = 50062 ms, so the estimate comes to
    // about 60 s.
    section.emplace(QStringLiteral("the controller's flash is being erased and rewritten"),
                    QStringLiteral("stopping now would leave it without firmware"), std::chrono::seconds(10) + lineTime);
    report(FlashStage::erasing, 0.0);
    log.info(QStringLiteral("Erasing memory..."));
    co_await loader.eraseAll();
    log.info(QStringLiteral("Erase complete"));

    const qsizetype n = image.size();
    // Rounds up: 600 bytes give (600 + 255) / 256 = 3 blocks, the last at 0x08000200 with 88
    // bytes.
    const qsizetype blocks = (n + Stm32Bootloader::kBlockLimit - 1) / Stm32Bootloader::kBlockLimit;
    const auto blockAddress = [](qsizetype i) {
        return Stm32Bootloader::kFlashBase + static_cast<std::uint32_t>(i * Stm32Bootloader::kBlockLimit);
    };

    report(FlashStage::writing, 0.0);
    log.info(QStringLiteral("Writing %1 bytes...").arg(n));
    for (qsizetype i = 0; i < blocks; ++i) {
        co_await loader.writeMemory(blockAddress(i), image.mid(i * Stm32Bootloader::kBlockLimit, Stm32Bootloader::kBlockLimit));
        // Writing fills the first half of the progress and verifying the second: with four blocks,
        // two written give 0.25 and two read back give 0.75.
        report(FlashStage::writing, static_cast<double>(i + 1) / static_cast<double>(blocks) * 0.5);
    }

    report(FlashStage::verifying, 0.5);
    log.info(QStringLiteral("Verifying..."));
    QByteArray readBack;
    readBack.reserve(n);
    for (qsizetype i = 0; i < blocks; ++i) {
        const int length = static_cast<int>(std::min<qsizetype>(Stm32Bootloader::kBlockLimit, n - i * Stm32Bootloader::kBlockLimit));
        readBack.append(co_await loader.readMemory(blockAddress(i), length));
        if (log.isLoggable(services::LogLevel::Fine))
            log.fine(QStringLiteral("Verified %1 / %2 bytes").arg(readBack.size()).arg(n));
        report(FlashStage::verifying, static_cast<double>(i + 1) / static_cast<double>(blocks) * 0.5 + 0.5);
    }

    // writeMemory() pads a short last block with 0xFF to a multiple of four, but only the image's
    // own n bytes are read back, so the padding is not compared.
    for (qsizetype offset = 0; offset < n; ++offset) {
        if (offset >= readBack.size() || readBack[offset] != image[offset])
            throw Stm32LoaderError(QStringLiteral("Verification failed at offset %1").arg(offset));
    }
    log.info(QStringLiteral("Verification successful!"));

    report(FlashStage::activating, 1.0);
    log.info(QStringLiteral("Jumping to application..."));
    co_await loader.go(Stm32Bootloader::kFlashBase);
}

} // namespace

QCoro::Task<> programStm32Image(QString portName, QByteArray image, Stm32ProgramContext context)
{
    context.logger->fine(QStringLiteral("Opening port %1 for flashing (115200 baud, Even parity)").arg(portName));
    PortGuard guard;
    guard.port = context.opener(portName);
    guard.loader = std::make_unique<Stm32Bootloader>(guard.port.get(), context.timeouts);
    std::exception_ptr failure;
    try {
        co_await programSequence(*guard.loader, std::move(image), context);
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept here and
        // rethrown after the wait below.
        failure = std::current_exception();
    }
    if (failure) {
        // Bytes the bootloader still sends must not meet the next attempt's synchronisation.
        co_await serial::waitUntilQuiet(*guard.port);
        std::rethrow_exception(failure);
    }
}

} // namespace hv::flashing
