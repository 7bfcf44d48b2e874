// The update run of ProductUpdator: planning, downloads and the module-by-module flash.
#include "updator/product_updator.h"

#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "flashing/flash_errors.h"
#include "flashing/flash_failure_cause.h"
#include "releases/private_cache.h"
#include "releases/release_failure_cause.h"
#include "releases/transfer_limits.h"
#include "services/logger_names.h"
#include "services/next_emission.h"
#include "services/precise_wait.h"
#include "updator/version_compare.h"

#include <QFileInfo>

namespace hv::updator {

using registry::HalvorineProjectIds;
using registry::projectIdName;

namespace {

const QString kWirelessRemapBelow = QStringLiteral("1.1.1");
} // namespace

QCoro::Task<> ProductUpdator::run(DeviceRows rows, bool advanced, releases::PackageManifest manifest, QString packageKey)
{
    co_await run(planUpdates(rows, advanced, manifest, m_terminals), std::move(packageKey));
}

QCoro::Task<> ProductUpdator::run(UpdatePlan plan, QString packageKey)
{
    m_abortRequested = false;
    m_currentFlasher = nullptr;
    m_packageKey = packageKey;
    QPointer<ProductUpdator> self(this);
    services::PreciseWait pause;
    m_pause = &pause;
    recordPortsOnce();

    for (const SkippedUpdate &skipped : std::as_const(plan.skipped)) {
        if (skipped.warning)
            log().warning(skipped.message);
        else
            log().info(skipped.message);
    }
    const int count = int(plan.planned.size());
    emit runEvent(DownloadStageEvent{count == 0 ? UpdatorDownloadStage::complete : UpdatorDownloadStage::starting, count});
    co_await downloadAll(&plan.planned, packageKey);
    if (!self)
        co_return;

    QList<DeviceUpdateProgress> progress;
    if (m_disconnection)
        log().warning(QStringLiteral("%1; nothing is flashed").arg(*m_disconnection));
    for (const PlannedUpdate &planned : std::as_const(plan.planned)) {
        DeviceUpdateProgress device;
        device.deviceId = planned.deviceId;
        device.name = planned.name;
        // Until its image is read, what the file's size tells of it.
        const qint64 fileBytes = planned.localPath.isEmpty() ? 0 : QFileInfo(planned.localPath).size();
        device.cost = flashing::flashCost(planned.target, flashing::imageBytesOfFile(planned.entry.fileName, fileBytes));
        progress.append(device);
    }
    sendProgress(progress);

    for (int index = 0; index < count; ++index) {
        if (m_abortRequested) {
            log().info(QStringLiteral("Abort requested, skipping remaining devices"));
            break;
        }
        if (m_disconnection)
            break;
        // How the module ended is in its progress entry; the run goes on with the next either way,
        // unless the product is gone.
        co_await flashModule(plan.planned[index], index, &progress);
        if (!self)
            co_return;
        if (m_disconnection)
            break;
        // An abort ends the pause at once (see abort()).
        if (!m_abortRequested && index + 1 < count) {
            emit runEvent(DeviceProgressEvent{progress, std::nullopt, m_env.modulePause});
            emit waitStarted(services::PrescribedWait{services::WaitKind::betweenModules, m_env.modulePause});
            co_await m_pause->wait(services::prescribedPause(m_env.modulePause));
        }
        if (!self)
            co_return;
    }

    if (m_disconnection) {
        // Nothing more is tried on any module: every one not updated says why.
        for (DeviceUpdateProgress &device : progress)
            if (device.stage == UpdatorDeviceStage::queued || device.stage == UpdatorDeviceStage::aborted)
                device.stage = UpdatorDeviceStage::disconnected;
        emit runEvent(DeviceProgressEvent{progress, m_disconnection});
    } else if (m_abortRequested) {
        for (DeviceUpdateProgress &device : progress)
            if (device.stage == UpdatorDeviceStage::queued)
                device.stage = UpdatorDeviceStage::aborted;
        sendProgress(progress);
    }
}

QCoro::Task<PortVerdict> ProductUpdator::confirmSameDevice(QString port)
{
    PortRecord recorded{port, std::nullopt, std::nullopt};
    for (const PortRecord &record : std::as_const(m_portRecords))
        if (record.port == port)
            recorded = record;
    QPointer<ProductUpdator> self(this);
    QCoro::Task<PortCheck> checking = checkSameDevice(recorded, m_env.portIdentity, m_env.identify);
    const PortCheck check = co_await std::move(checking);
    if (!self)
        co_return PortVerdict::gone;
    switch (check.verdict) {
    case PortVerdict::same:
        log().fine(QStringLiteral("The device on %1 is the one found at connect").arg(port));
        break;
    case PortVerdict::gone:
        endAsDisconnected(disconnectedText(port), check.detail);
        break;
    case PortVerdict::other:
        endAsDisconnected(anotherDeviceText(port), check.detail);
        break;
    case PortVerdict::silent:
        log().warning(QStringLiteral("The device on %1 did not confirm who it is (%2); nothing is written this attempt")
                          .arg(port, check.detail));
        break;
    }
    co_return check.verdict;
}

void ProductUpdator::endAsDisconnected(const QString &line, const QString &detail)
{
    if (m_disconnection)
        return;
    m_disconnection = line;
    log().severe(QStringLiteral("%1 (%2); the run ends here and no module is tried again").arg(line, detail));
    if (m_currentFlasher)
        m_currentFlasher->cancel();
    if (m_pause)
        m_pause->cancel();
}

QCoro::Task<> ProductUpdator::downloadAll(QList<PlannedUpdate> *planned, QString packageKey)
{
    const int count = int(planned->size());
    for (int index = 0; index < count; ++index) {
        emit runEvent(DownloadStageEvent{UpdatorDownloadStage::downloading, count});
        PlannedUpdate &update = (*planned)[index];
        update.localPath = co_await m_env.download(update.entry, packageKey, m_product);
        emit runEvent(DownloadStageEvent{
            index + 1 == count ? UpdatorDownloadStage::complete : UpdatorDownloadStage::downloading, count});
    }
}

HalvorineProjectIds ProductUpdator::flashIdFor(HalvorineProjectIds deviceId)
{
    if (deviceId == HalvorineProjectIds::GIMBAL_WIRELESS_ID) {
        for (const DeviceRow &row : std::as_const(m_rows)) {
            if (row.deviceId != deviceId || !row.currentVersion)
                continue;
            // An unreadable version ends the run: guessing the radio's protocol could brick it.
            if (compareVersions(*row.currentVersion, kWirelessRemapBelow) < 0) {
                log().info(QStringLiteral("Legacy wireless firmware (%1 < 1.1.1) \u2014 remapping to CONTROLLER_WIRELESS_ID")
                               .arg(*row.currentVersion));
                return HalvorineProjectIds::CONTROLLER_WIRELESS_ID;
            }
        }
        return deviceId;
    }
    if (m_legacyWheels && registry::isEnumeratedWheel(deviceId))
        return HalvorineProjectIds::WHEELS_ID;
    return deviceId;
}

QString ProductUpdator::controllerRecoveryCommand(const PlannedUpdate &planned) const
{
    // The gimbal control unit resets the controller into its bootloader, whatever state its
    // flash is in; the release's own firmware is fetched again through the verified cache.
    std::optional<QString> gcuPort;
    for (const sapi::ScanResult &terminal : m_terminals)
        if (terminal.projectId && registry::gimbalPrimaryTerminals().contains(*terminal.projectId))
            gcuPort = terminal.port;
    const QString source = QStringLiteral("%1:%2:%3")
                               .arg(registry::productRegistrationFor(m_product).key, m_packageKey)
                               .arg(registry::projectIdNumber(planned.deviceId));
    return flashing::controllerRecoveryCommand(source, planned.portName, gcuPort.value_or(QStringLiteral("auto")));
}

QCoro::Task<> ProductUpdator::waitForPrompt(QString message)
{
    m_promptAnswered = false;
    QPointer<ProductUpdator> self(this);
    emit runEvent(UserPromptEvent{message, [self] {
                                      if (self)
                                          self->proceedAfterPrompt();
                                  }});
    if (self && !m_promptAnswered)
        co_await services::nextEmission(this, &ProductUpdator::promptAnswered);
}

void ProductUpdator::proceedAfterPrompt()
{
    if (m_promptAnswered)
        return;
    m_promptAnswered = true;
    emit promptAnswered();
}

QCoro::Task<> ProductUpdator::flashModule(PlannedUpdate planned, int index, QList<DeviceUpdateProgress> *progress)
{
    QPointer<ProductUpdator> self(this);
    const QString device = projectIdName(planned.deviceId);
    // Looked up on every use: the list is implicitly shared with the events already sent, and a
    // reference kept across a send would write into their copies.
    const auto state = [progress, index]() -> DeviceUpdateProgress & { return (*progress)[index]; };
    log().info(QStringLiteral("Starting update for device %1 on port %2 with firmware %3")
                   .arg(device, planned.portName, planned.entry.versionNumber));

    firmware::FirmwareImage image;
    try {
        // Read once more and checked against the digest on exactly the bytes flashed: the file
        // was verified when it was downloaded, before the modules before this one were flashed.
        // Both in blocks, one per turn of the event loop: a large image never stalls the window.
        QCoro::Task<QByteArray> reading = releases::readVerifiedFileAsync(
            planned.localPath, planned.entry.fileHash, releases::largestFirmwareFileSize(planned.entry.fileName));
        QByteArray verified = co_await std::move(reading);
        if (!self)
            co_return;
        QCoro::Task<firmware::FirmwareImage> parsing =
            firmware::loadFirmwareBytesAsync(std::move(verified), planned.entry.fileName);
        image = co_await std::move(parsing);
        if (self)
            state().cost = flashing::flashCost(planned.target, image.size());
    } catch (const firmware::UnsupportedFirmwareFormatError &) {
        if (!self)
            co_return;
        log().warning(QStringLiteral("Unsupported firmware file format for %1. Skipping update for device %2.")
                          .arg(QFileInfo(planned.localPath).fileName(), device));
        state().stage = UpdatorDeviceStage::error;
        state().failureCause = QStringLiteral("the firmware file %1 is not in a format this tool can flash (.bin or .hex); "
                                              "nothing was written")
                                   .arg(planned.entry.fileName);
        sendProgress(*progress);
        co_return;
    } catch (const std::exception &e) {
        // A file that no longer matches its digest (changed or swapped in the cache since it was
        // verified) or cannot be read: this module fails with that cause, the others go on.
        if (!self)
            co_return;
        log().warning(QStringLiteral("Failed to load firmware %1 for device %2: %3")
                          .arg(QFileInfo(planned.localPath).fileName(), device, services::errorText(e)));
        state().stage = UpdatorDeviceStage::error;
        state().failureCause = QStringLiteral("could not load the firmware file %1, so nothing was written: %2")
                                   .arg(planned.entry.fileName, releases::releaseFailureCause(e));
        sendProgress(*progress);
        co_return;
    }
    if (!self)
        co_return;

    bool success = false;
    QString lastError;
    for (int attempt = 1; attempt <= kFlashAttemptLimit; ++attempt) {
        if (m_abortRequested) {
            log().info(QStringLiteral("Abort requested, stopping retries for device %1").arg(device));
            break;
        }
        const HalvorineProjectIds flashId = flashIdFor(planned.deviceId);
        if (flashId == HalvorineProjectIds::WHEELS_ID && attempt == 1) {
            state().stage = UpdatorDeviceStage::waitingForUser;
            sendProgress(*progress);
            co_await waitForPrompt(QStringLiteral("Ensure only the wheel you want to update as \"%1\" is connected to "
                                                  "the controller, then press Continue.")
                                       .arg(planned.name));
            if (!self)
                co_return;
            if (m_abortRequested)
                break;
        }

        registry::TargetRegistration target = planned.target;
        if (target.flasher == registry::FlasherKind::sapi) {
            const int defaultBurst = target.sapi.burst;
            target.sapi.burst = burstSizeForAttempt(defaultBurst, attempt);
            if (target.sapi.burst != defaultBurst)
                log().info(QStringLiteral("Reducing burst size for %1 to %2 on attempt %3/%4 (default %5)")
                               .arg(device)
                               .arg(target.sapi.burst)
                               .arg(attempt)
                               .arg(kFlashAttemptLimit)
                               .arg(defaultBurst));
        }

        // Port names are reused at once: before anything is written through a port opened again,
        // the device on it must be the one found at connect.
        QCoro::Task<PortVerdict> confirming = confirmSameDevice(planned.portName);
        const PortVerdict verdict = co_await std::move(confirming);
        if (!self)
            co_return;
        if (m_disconnection)
            break;
        if (m_abortRequested)
            break;

        bool cancelled = false;
        std::unique_ptr<flashing::Flasher> flasher;
        if (verdict == PortVerdict::silent) {
            lastError = QStringLiteral("The device on %1 did not answer the identify request").arg(planned.portName);
            state().failureCause = QStringLiteral("the device on %1 did not answer the identify request, so nothing "
                                                  "was written (is it powered on?)")
                                       .arg(planned.portName);
        } else {
            try {
                flasher = m_env.createFlasher(target, planned.portName);
                if (flasher)
                    flasher->setLogLabel(m_logLabel);
            } catch (const std::exception &e) {
                lastError = services::errorText(e);
                log().warning(QStringLiteral("Flash failed: %1").arg(lastError), lastError);
                state().failureCause = lastError;
            }
        }
        if (flasher) {
            m_currentFlasher = flasher.get();
            state().progress = flashing::FlashProgress{};
            state().stage = UpdatorDeviceStage::inProgress;
            sendProgress(*progress);
            const HalvorineProjectIds deviceId = planned.deviceId;
            // Past its start a controller's flash is being erased or written.
            auto erasing = std::make_shared<bool>(false);
            QString cause;
            auto forwarding = connect(flasher.get(), &flashing::Flasher::progress, this,
                                      [this, deviceId, progress, index, erasing](flashing::FlashProgress item) {
                                          (*progress)[index].progress = item;
                                          *erasing = *erasing || item.stage != flashing::FlashStage::starting;
                                          emit flashProgress(deviceId, item);
                                      });
            auto waits = connect(flasher.get(), &flashing::Flasher::waiting, this,
                                 [this](services::PrescribedWait wait) { emit waitStarted(wait); });
            try {
                co_await flasher->flash(image, flashId);
                success = true;
            } catch (const flashing::FlashCancelledException &) {
                cancelled = true;
                log().info(QStringLiteral("Flash cancelled by user"));
            } catch (const std::exception &e) {
                lastError = services::errorText(e);
                log().warning(QStringLiteral("Flash failed: %1").arg(lastError), lastError);
                cause = flashing::describeFlashFailure(std::current_exception()).cause;
                // The device went away: its name is never opened again for this product.
                if (flashing::isPortLost(std::current_exception()))
                    endAsDisconnected(disconnectedText(planned.portName), lastError);
            }
            if (!self)
                co_return;
            if (!cause.isEmpty())
                state().failureCause = cause;
            if (!success && *erasing && flashId == HalvorineProjectIds::BC_MCU_ID) {
                // Its own firmware is gone, so a further attempt through the boot command would
                // only time out on the board information: the controller needs a recovery flash.
                state().recoveryCommand = controllerRecoveryCommand(planned);
                log().severe(QStringLiteral("The Basecam controller on %1 was erased and is left without working firmware; "
                                            "recover it with: %2")
                                 .arg(planned.portName, *state().recoveryCommand));
            }
            disconnect(forwarding);
            disconnect(waits);
            m_currentFlasher = nullptr;
            flasher.reset();
        }
        if (success) {
            log().info(QStringLiteral("Update successful for device %1").arg(device));
            break;
        }
        if (m_disconnection)
            break;
        if (m_abortRequested || cancelled) {
            log().info(QStringLiteral("Device %1 aborted by user").arg(device));
            break;
        }
        if (state().recoveryCommand)
            break;
        log().info(QStringLiteral("Attempt %1 failed for device %2").arg(attempt).arg(device));
        if (attempt < kFlashAttemptLimit) {
            state().attempt = attempt + 1;
            emit waitStarted(services::PrescribedWait{services::WaitKind::betweenAttempts, m_env.attemptPause});
            co_await m_pause->wait(services::prescribedPause(m_env.attemptPause));
            if (!self)
                co_return;
        }
    }

    if (!success && !m_abortRequested && !m_disconnection && !lastError.isNull())
        log().severe(QStringLiteral("Flash failed after %1 attempts for device %2 on port %3")
                         .arg(kFlashAttemptLimit)
                         .arg(device, planned.portName),
                     lastError);
    // A flash that could not be stopped safely (a controller between erase and go) and finished
    // after the abort is done, not aborted: the module runs the new image.
    // A module the product's disconnection cut off is not updated; one it left without working
    // firmware still fails with its recovery command.
    state().stage = success                                          ? UpdatorDeviceStage::done
                  : m_disconnection && !state().recoveryCommand ? UpdatorDeviceStage::disconnected
                  : m_abortRequested                               ? UpdatorDeviceStage::aborted
                                                                   : UpdatorDeviceStage::error;
    if (state().stage == UpdatorDeviceStage::disconnected)
        state().failureCause.clear();
    sendProgress(*progress);
}

void ProductUpdator::abort()
{
    log().info(QStringLiteral("Abort requested"));
    m_abortRequested = true;
    if (m_currentFlasher)
        m_currentFlasher->cancel();
    // Nothing follows a pause once an abort is requested: end it now, not when it runs out.
    if (m_pause)
        m_pause->cancel();
    // A run waiting for the user's answer to a prompt goes on at once, to its abort.
    proceedAfterPrompt();
}

void ProductUpdator::sendProgress(const QList<DeviceUpdateProgress> &progress)
{
    emit runEvent(DeviceProgressEvent{progress});
}

} // namespace hv::updator
