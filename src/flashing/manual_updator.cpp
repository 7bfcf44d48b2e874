/*
 * Runs one manual flash at a time and turns whatever happens into a result instead of an
 * exception. flashFile starts from a loaded image, while flashRelease first fetches, verifies and
 * parses one; both look up the target's registration, settle on a flasher factory and end in run.
 * run owns the flasher for the length of the flash, relays its signals and notes whether erasing
 * had begun, which decides how a failure is described. m_current lets cancel reach the flasher
 * while run is suspended.
 */
#include "flashing/manual_updator.h"

#include "flashing/flash_errors.h"
#include "flashing/flash_failure_cause.h"
#include "flashing/flasher_factory.h"
#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "registry/target_registration.h"
#include "releases/s3_release_repository.h"
#include "services/logger_names.h"

namespace hv::flashing {

namespace {
const services::Logger &log() { return services::logger(services::LoggerName::manualUpdator); }

const QString &kFlashFailed = kFlashFailedOrCancelled;
} // namespace

ManualUpdator::ManualUpdator(QObject *parent) : QObject(parent) {}

ManualUpdator::~ManualUpdator() = default;

// The target needs a registration even when the caller brings a factory, so an unknown project
// fails before any flasher is made.
QCoro::Task<ManualFlashResult> ManualUpdator::flashFile(firmware::FirmwareImage image, QString portName,
                                                        registry::HalvorineProjectIds projectId,
                                                        std::optional<FlasherFactory> factory)
{
    const registry::TargetRegistration *registration = registry::targetRegistrationFor(projectId);
    if (!registration)
        co_return ManualFlashResult::failure(
            QStringLiteral("No target registration for %1").arg(registry::projectIdText(projectId)));
    if (!factory) {
        // The registry outlives every flash, so holding the pointer is safe.
        factory = [registration](const QString &port) { return createFlasher(*registration, port); };
    }
    co_return co_await run(std::move(image), std::move(portName), projectId, std::move(*factory));
}

// The arguments are taken by value because the coroutine's frame must own them across its
// suspensions; a reference could dangle while the download is still running. The registration is
// looked up first, so an unknown target costs no download.
QCoro::Task<ManualFlashResult> ManualUpdator::flashRelease(std::optional<FlasherFactory> factory,
                                                           releases::ManifestEntry entry, QString packageKey,
                                                           registry::HalvorineProduct product, QString portName,
                                                           registry::HalvorineProjectIds projectId,
                                                           std::shared_ptr<releases::S3ReleaseRepository> repository)
{
    const registry::TargetRegistration *registration = registry::targetRegistrationFor(projectId);
    if (!registration)
        co_return ManualFlashResult::failure(
            QStringLiteral("No target registration for %1").arg(registry::projectIdText(projectId)));
    QByteArray verified;
    try {
        // The shared pointer in this frame keeps the repository alive until the fetch has ended.
        if (!repository)
            repository = std::make_shared<releases::S3ReleaseRepository>();
        // The bytes whose digest was checked are the bytes flashed: the file is not read again.
        verified = co_await repository->fetchVerified(entry.fileHash, entry.fileName, packageKey, product);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Failed to download firmware: %1").arg(services::errorText(e)), services::errorText(e));
        // The user gets one general text for a failed fetch; the precise error goes to the log.
        co_return ManualFlashResult::failure(
            QStringLiteral("Failed to download firmware. Please check your internet connection and try again."));
    }
    firmware::FirmwareImage image;
    try {
        // The task is named before it is awaited for the same reason as the port scans in
        // resolveManualFlash.
        QCoro::Task<firmware::FirmwareImage> parsing = firmware::loadFirmwareBytesAsync(std::move(verified), entry.fileName);
        image = co_await std::move(parsing);
    } catch (const firmware::UnsupportedFirmwareFormatError &) {
        co_return ManualFlashResult::failure(QStringLiteral("Unsupported firmware file format: %1").arg(entry.fileName));
    } catch (const std::exception &e) {
        // A verified file that still cannot be read (a malformed HEX file was published).
        log().warning(QStringLiteral("Failed to load firmware %1: %2").arg(entry.fileName, services::errorText(e)));
        co_return ManualFlashResult::failure(
            QStringLiteral("Failed to load firmware %1: %2").arg(entry.fileName, services::errorText(e)));
    }
    if (!factory)
        factory = [registration](const QString &port) { return createFlasher(*registration, port); };
    co_return co_await run(std::move(image), std::move(portName), projectId, std::move(*factory));
}

QCoro::Task<ManualFlashResult> ManualUpdator::run(firmware::FirmwareImage image, QString portName,
                                                  registry::HalvorineProjectIds projectId, FlasherFactory factory)
{
    // Nothing suspends between this test and setting the flag, so two calls on one thread cannot
    // both get past it. The flag covers the flash itself, not the download before it in
    // flashRelease.
    if (m_inProgress)
        co_return ManualFlashResult::failure(QStringLiteral("Update already in progress"));
    m_inProgress = true;
    const QString target = registry::projectIdText(projectId);
    log().info(QStringLiteral("Starting manual flash: target=%1, port=%2").arg(target, portName));

    std::unique_ptr<Flasher> flasher;
    try {
        flasher = factory(portName);
    } catch (const std::exception &e) {
        // Nothing was started; the factory's own words say more than the generic failure line
        // (for instance that this kind of module cannot be flashed by this build).
        const QString logged = services::errorTextForm(e);
        log().warning(QStringLiteral("Flash failed: %1").arg(logged), logged);
        log().severe(QStringLiteral("Manual flash failed for target=%1 on port=%2").arg(target, portName), logged);
        // This path returns before the common clean-up below, so it must lower the flag itself;
        // otherwise each later flash would be refused as already in progress.
        m_inProgress = false;
        co_return ManualFlashResult::failure(services::errorText(e));
    }
    m_current = flasher.get();
    // Connected before flash() starts, so that its first reports are relayed too.
    const auto forwarding = connect(flasher.get(), &Flasher::progress, this, &ManualUpdator::progress);
    const auto waits = connect(flasher.get(), &Flasher::waiting, this, &ManualUpdator::waiting);
    // Once a controller's erase has begun, a failure leaves it without working firmware.
    bool erasing = false;
    // Any stage but starting counts. An image that SapiModuleFlasher rejects in validation has
    // reported starting alone and leaves this false. The lambda refers to a local of this frame,
    // so the connection must be cut before run ends.
    const auto erase = connect(flasher.get(), &Flasher::progress, this, [&erasing](const FlashProgress &p) {
        if (p.stage != FlashStage::starting)
            erasing = true;
    });

    enum class Outcome { success, cancelled, failed } outcome = Outcome::success;
    QString error;
    std::exception_ptr failure;
    // The handlers just record what happened; the clean-up that success, cancel and failure share
    // follows after them. The exception is kept for a cancel as well, since both kinds of failure
    // are described from it.
    try {
        co_await flasher->flash(std::move(image), projectId);
    } catch (const FlashCancelledException &) {
        outcome = Outcome::cancelled;
        failure = std::current_exception();
        log().info(QStringLiteral("Flash cancelled by user"));
    } catch (const std::exception &e) {
        outcome = Outcome::failed;
        failure = std::current_exception();
        error = services::errorTextForm(e);
        log().warning(QStringLiteral("Flash failed: %1").arg(error), error);
    }
    // The pointer is cleared and the connections are cut before the flasher is destroyed, so
    // neither cancel nor a late signal can reach it. The flag drops last, when another flash may
    // start.
    m_current = nullptr;
    disconnect(forwarding);
    disconnect(waits);
    disconnect(erase);
    flasher.reset();
    m_inProgress = false;

    switch (outcome) {
    case Outcome::success:
        log().info(QStringLiteral("Manual flash completed successfully"));
        co_return ManualFlashResult::ok();
    case Outcome::cancelled:
        log().info(QStringLiteral("Manual flash cancelled"));
        break;
    case Outcome::failed:
        log().severe(QStringLiteral("Manual flash failed for target=%1 on port=%2").arg(target, portName), error);
        break;
    }
    // A cancel and a failure share this message; the cause and the hint tell them apart as far as
    // the exception allows.
    ManualFlashResult result = ManualFlashResult::failure(kFlashFailed);
    const FlashFailureCause cause = describeFlashFailure(failure);
    result.cause = cause.cause;
    result.hint = cause.hint;
    // For BC_MCU_ID a failure while writing sets this, and one while starting does not; for
    // another target it stays false.
    result.controllerNeedsRecovery = erasing && projectId == registry::HalvorineProjectIds::BC_MCU_ID;
    // Once erasing has begun, a port error is a failed flash, not a port that would not open.
    result.portNotOpened = !erasing && isPortOpenFailure(failure);
    if (result.controllerNeedsRecovery)
        log().severe(QStringLiteral("The Basecam controller on %1 was erased and is left without working firmware").arg(portName));
    co_return result;
}

// Only passes the request on. m_inProgress stays set until the flasher's await ends and run has
// cleaned up.
void ManualUpdator::cancel()
{
    if (m_current)
        m_current->cancel();
}

} // namespace hv::flashing
