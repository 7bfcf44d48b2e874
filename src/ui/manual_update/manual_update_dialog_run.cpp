// The manual update dialog's flash: the job's resolution (flashing::resolveManualFlash), the flash through the manual updator,
// the ticker and the outcome; and the safe end of a flash when the dialog is closed.
#include "ui/manual_update/manual_update_dialog_model.h"

#include "firmware/firmware_file_loader.h"
#include "flashing/manual_flash_job.h"
#include "registry/product_registration.h"
#include "registry/target_registration.h"
#include "services/logger_names.h"

#include <QPointer>

namespace hv::ui {

using flashing::McuRecoveryMode;
using registry::HalvorineProjectIds;
namespace mu = manual_update;

void ManualUpdateDialogModel::update()
{
    if (!updateEnabled())
        return;
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    runUpdate();
}

// Runs one flash from start to outcome. The choices are copied into locals before the first
// co_await, because the dialog may change or be destroyed while the coroutine is suspended. After
// this first check, each way out with the dialog still alive goes through endRun(), which clears
// the busy state and completes a pending close.
QCoro::Task<> ManualUpdateDialogModel::runUpdate()
{
    const std::optional<HalvorineProjectIds> chosen = selectedTarget();
    if (!chosen || !m_port)
        co_return;
    const HalvorineProjectIds target = *chosen;
    const QString portOption = *m_port;
    const McuRecoveryMode mode = m_mode;
    const QString gcuOption = m_gcuPort.value_or(mu::kAuto);
    const bool server = m_tab == 1;
    const QString filePath = m_filePath;
    const std::optional<releases::ReleaseSelection> release = m_release;
    const auto &products = registry::registeredProducts();
    const std::optional<registry::HalvorineProduct> product =
        m_product >= 0 && m_product < products.size() ? std::optional(products.at(m_product)) : std::nullopt;
    ManualUpdateServices services = m_services;
    // Turns null when the dialog is destroyed, so it is tested after a co_await before any member
    // is touched.
    QPointer<ManualUpdateDialogModel> self(this);

    // Set before the first suspension, so that the port and recovery selectors already refuse
    // changes while ports are being resolved.
    m_busy = true;
    m_progressVisible = true;
    m_progress = 0.0;
    m_stage = flashing::FlashStage::starting;
    m_message.clear();
    m_cause.clear();
    m_recoveryPort.reset();
    // Cleared so that a run failing before it has a port cannot offer recovery on the port of an
    // earlier run.
    m_lastPort.clear();
    m_result.reset();
    m_elapsed = 0;
    emit changed();

    flashing::ManualFlashResolvers resolvers;
    resolvers.resolvePort = services.resolvePort;
    resolvers.resolveGcuPort = services.resolveGcuPort;
    resolvers.flasherFactory = services.flasherFactory;
    QCoro::Task<flashing::ManualFlashResolution> resolving =
        flashing::resolveManualFlash({target, portOption, mode, gcuOption}, std::move(resolvers));
    flashing::ManualFlashResolution resolution = co_await std::move(resolving);
    if (!self)
        co_return;
    // The job may be read only once neither port is missing, so both cases end the run first.
    if (resolution.missing == flashing::ManualFlashMissing::port) {
        endRun(flashing::ManualFlashResult::failure(
            QStringLiteral("Could not find a suitable COM port. Connect a device or select a port manually.")));
        co_return;
    }
    if (resolution.missing == flashing::ManualFlashMissing::gcuPort) {
        endRun(flashing::ManualFlashResult::failure(flashing::gcuPortNotFoundText()));
        co_return;
    }
    // The close button may have been pressed during the port search. Nothing suspends between here
    // and flashRelease(), so the server path needs no second check.
    if (m_closing) {
        endRun(flashing::ManualFlashResult::failure(flashing::kFlashFailedOrCancelled));
        co_return;
    }
    const QString port = resolution.job->port;
    // The resolved port, not portOption, which may be "auto"; endRun() offers recovery on it.
    m_lastPort = port;
    std::optional<flashing::FlasherFactory> factory = std::move(resolution.job->factory);

    // Started only now, so the port search is not counted in this stopwatch's time.
    m_stopwatch.restart();
    m_ticker.start();

    flashing::ManualFlashResult result;
    if (server) {
        const registry::TargetRegistration *registration = registry::targetRegistrationFor(target);
        const auto entry = registration && release ? release->manifest.find(registration->projectId)
                                                   : releases::PackageManifest::const_iterator();
        // The order of the tests matters: without a registration or release, entry is a default
        // iterator that must not be compared or dereferenced, and the short circuit prevents both.
        if (!registration || !release || !product || entry == release->manifest.end()) {
            result = flashing::ManualFlashResult::failure(QStringLiteral("Update failed"));
        } else {
            // The entry points into this coroutine's own copy of the release, so a later selection
            // in the dialog does not invalidate it during the flash.
            QCoro::Task<flashing::ManualFlashResult> flashing = m_updator.flashRelease(
                std::move(factory), entry->second, release->release.packageKey, *product, port, target, services.repository);
            result = co_await std::move(flashing);
        }
    } else {
        // Stays empty when reading fails; neither branch below then runs and the failure set in
        // the handler is kept.
        std::optional<firmware::FirmwareImage> image;
        try {
            // Read again for the flash, one piece per turn of the event loop.
            QCoro::Task<firmware::FirmwareImage> reading = firmware::loadFirmwareFileAsync(filePath);
            image = co_await std::move(reading);
        } catch (const std::exception &e) {
            // The dialog may already be gone here, so the handler uses locals only.
            services::logger(services::LoggerName::manualUpdateDialog)
                .warning(QStringLiteral("Failed to read firmware file %1").arg(filePath), services::errorTextForm(e));
            result = flashing::ManualFlashResult::failure(
                manual_update::kFileUnreadable);
        }
        if (!self)
            co_return;
        // Reading suspended the coroutine, so a close requested meanwhile is caught before the
        // flash starts.
        if (image && m_closing) {
            result = flashing::ManualFlashResult::failure(flashing::kFlashFailedOrCancelled);
        } else if (image) {
            QCoro::Task<flashing::ManualFlashResult> flashing =
                m_updator.flashFile(std::move(*image), port, target, std::move(factory));
            result = co_await std::move(flashing);
        }
    }
    if (!self)
        co_return;
    endRun(result);
}

void ManualUpdateDialogModel::endRun(const flashing::ManualFlashResult &result)
{
    m_ticker.stop();
    // One last tick after the timer has stopped, while the run still counts as busy.
    tick();
    m_busy = false;
    m_result = result.success;
    m_message = result.success ? QStringLiteral("Update completed successfully")
                               : (result.message.isEmpty() ? QStringLiteral("Update failed") : result.message);
    // The cause under the message, as the flash command prints it, and the fix of a port the
    // user may not open.
    QStringList cause;
    if (!result.success && !result.cause.isEmpty())
        cause << QStringLiteral("Cause: ") + result.cause;
    if (!result.success && !result.hint.isEmpty())
        cause << result.hint;
    // A cause "X" with a hint "Y" reads "Cause: X", then "Y" on the next line; a success leaves
    // the text empty.
    m_cause = cause.join(QLatin1Char('\n'));
    if (!result.success && result.controllerNeedsRecovery && !m_lastPort.isEmpty())
        m_recoveryPort = m_lastPort;
    // A failure keeps the preset, so the recovery can be tried again.
    if (result.success)
        m_preset.reset();
    if (result.success)
        m_progress = 1.0;
    emit changed();
    // Comes last, since a listener may let the dialog go on finished(); the outcome has been
    // announced by then.
    if (m_closing)
        emit finished();
}

} // namespace hv::ui
