/*
 * Flashes an image into a module with DL commands over a SAPI serial connection. flash drives the
 * sequence: open the port, validate, cut the image into sectors and segments, let the first
 * segment trigger the erase when implicitErase() holds, send the rest in acknowledged bursts, then
 * activate. A FlashStop local to flash is shared through m_stop; cancel and a lost port raise it,
 * and the checks and acknowledgement waits end on it. If transmission or activation fails, the
 * module is sent an abort and the line is left to settle before the error goes on to the caller.
 */
#include "flashing/sapi_module_flasher.h"

#include "firmware/image_validation.h"
#include "firmware/sectorizer.h"
#include "flashing/ack_tracker.h"
#include "flashing/dl_commands.h"
#include "flashing/flash_errors.h"
#include "flashing/flash_stop.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_messages.h"
#include "serial/line_quiet.h"
#include "serial/port_lost_error.h"
#include "services/logger_names.h"

#include <algorithm>

namespace hv::flashing {

using namespace std::chrono_literals;
using sapi::DlStatus;
using sapi::SapiCommand::abortFlashing;
using sapi::SapiCommand::activateImage;
using sapi::SapiCommand::flashSegment;

namespace {
const services::Logger &plainLog() { return services::logger(services::LoggerName::halvorineFlasher); }

// Asked before the per-segment log texts are built, which would otherwise be formatted for every
// segment even when they are thrown away.
bool finer()
{
    return plainLog().isLoggable(services::LogLevel::Finer);
}

constexpr auto kEraseReportInterval = 100ms;
} // namespace

services::LabelledLogger SapiModuleFlasher::log() const { return {plainLog(), m_logLabel}; }

SapiModuleFlasher::SapiModuleFlasher(QString portName, registry::SapiFlasherSettings settings,
                                     serial::PortOpener opener, QObject *parent)
    : Flasher(parent), m_portName(std::move(portName)), m_settings(settings), m_opener(std::move(opener))
{
}

void SapiModuleFlasher::cancel()
{
    // The flag is kept besides the stop because a cancel may come before flash has set m_stop;
    // flash looks at it as soon as its stop exists.
    m_cancelled = true;
    if (m_stop)
        m_stop->raise(std::make_exception_ptr(FlashCancelledException()));
}

void SapiModuleFlasher::report(FlashStage stage, std::optional<double> fraction)
{
    const double x = std::clamp(fraction.value_or(m_lastValue.value_or(0.0)), 0.0, 1.0);
    double value = x;
    if (implicitErase()) {
        switch (stage) {
        case FlashStage::starting:
            break;
        case FlashStage::erasing:
            // The raw erase fraction has its own field because m_lastValue is already scaled:
            // after 0.4 it holds 0.2, and halving that again would make the progress jump back to
            // 0.1.
            if (fraction)
                m_lastEraseFraction = std::clamp(*fraction, 0.0, 1.0);
            value = m_lastEraseFraction.value_or(0.0) * 0.5;
            break;
        case FlashStage::writing:
            value = x * 0.5 + 0.5;
            break;
        case FlashStage::verifying:
        case FlashStage::activating:
            value = 1.0;
            break;
        }
    }
    m_lastValue = value;
    emit progress(FlashProgress{stage, value});
}

std::vector<SectorPlan> SapiModuleFlasher::plan(const firmware::FirmwareImage &image)
{
    log().info(QStringLiteral("Sectorizing firmware..."));
    firmware::SectorizedImage sectorized = firmware::sectorize(m_settings.layout, image);
    // Kept as the divisor for the writing progress in transmit.
    m_totalSize = sectorized.totalSize;
    const auto count = sectorized.sectors.size();
    log().info(QStringLiteral("Sectorization complete. Total bytes: %1 (original: %2), Raw sectors: %3")
                   .arg(m_totalSize)
                   .arg(image.size())
                   .arg(count));

    log().info(QStringLiteral("Creating SAPI segments..."));
    std::vector<SectorPlan> sectors;
    sectors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        SectorPlan sector;
        sector.data = std::move(sectorized.sectors[i]);
        // The index sent to the module is the sector's position in this list, counted from 0, so
        // the order must stay as sectorize returned it.
        sector.index = static_cast<std::uint32_t>(i);
        sector.segments = segmentSpans(sector.data.size());
        sectors.push_back(std::move(sector));
    }
    log().info(QStringLiteral("Segments created. Total sectors to transmit: %1").arg(sectors.size()));
    return sectors;
}

// Each segment carries the length of its whole sector besides its own; span.offset counts from the
// start of the sector, not of the image.
void SapiModuleFlasher::sendSegment(sapi::SapiClient &client, const SectorPlan &sector, const SegmentSpan &span,
                                    std::uint8_t target) const
{
    client.send(flashSegment, segmentWritePayload(static_cast<std::uint32_t>(sector.data.size()), span.offset,
                                                  sector.index, target, sector.data.constData() + span.offset,
                                                  span.length));
}

QCoro::Task<> SapiModuleFlasher::flash(firmware::FirmwareImage image, registry::HalvorineProjectIds projectId)
{
    // Declared before the connection and so destroyed after it, because the port's failed handler
    // below raises this object.
    FlashStop stop;
    m_stop = &stop;
    // A cancel that came before m_stop was set left just the flag; this carries it over to the
    // stop.
    if (m_cancelled)
        stop.raise(std::make_exception_ptr(FlashCancelledException()));

    log().info(QStringLiteral("Opening serial port %1...").arg(m_portName));
    // Closes the client, then the port, on every path out of here.
    const std::unique_ptr<sapi::SapiConnection> connection = sapi::SapiConnection::openSapi(m_portName, m_opener);
    sapi::SapiClient &client = connection->client();
    // Nothing sent any more can be answered: fail with the port's own words, as a query does,
    // instead of waiting out the acknowledgement time-out.
    QObject::connect(&connection->port(), &serial::BytePort::failed, &stop, [&stop](const QString &reason) {
        stop.raise(std::make_exception_ptr(serial::PortLostError(reason)));
    });
    // The target is a single byte in the commands, so a project number must lie within 0 to 255 to
    // arrive unchanged.
    const auto target = static_cast<std::uint8_t>(registry::projectIdNumber(projectId));

    log().info(QStringLiteral("Starting flash process. TargetID: %1, BurstSize: %2, Timeout: %3ms, EraseTimeout: %4ms")
                   .arg(registry::projectIdText(projectId))
                   .arg(m_settings.burst)
                   .arg(m_settings.ackTimeout.count())
                   .arg(m_settings.eraseTimeout.count()));
    report(FlashStage::starting, 0.0);

    // Taken now because the image is emptied below, while activation still needs the length of the
    // original image, not that of the sectors.
    const auto imageLength = static_cast<std::uint32_t>(image.size());
    log().info(QStringLiteral("Validating firmware data (%1 bytes)...").arg(image.size()));
    // Done before the first command goes out, so a rejected image leaves the module as it was.
    // With headerTargetCheck off, no project is handed over to compare with.
    firmware::validateImage(m_settings.layout, image,
                            m_settings.headerTargetCheck ? std::optional(projectId) : std::nullopt);
    log().info(QStringLiteral("Firmware validation successful."));

    std::vector<SectorPlan> sectors = plan(image);
    // The sectors hold their own copy of every byte; dropping ours keeps a large image from
    // sitting in memory twice for the whole transfer.
    image = firmware::FirmwareImage();

    if (implicitErase()) {
        log().info(QStringLiteral("Implicit erase requested. Timeout: %1s")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(m_settings.eraseTimeout).count()));
        if (!sectors.empty() && !sectors.front().segments.empty()) {
            // Copied, not referenced, because the erase on the next line removes the element.
            // Taking it out of the list keeps transmit from sending it a second time: a first
            // sector of four segments has three left, and one of a single segment has none.
            const SegmentSpan first = sectors.front().segments.front();
            sectors.front().segments.erase(sectors.front().segments.begin());
            co_await eraseWithFirstSegment(client, sectors.front(), first, target);
        }
    }

    // C++ allows no co_await inside a catch handler, and the wait for a quiet line needs one, so
    // the failure is stored and dealt with after the try block.
    std::exception_ptr failure;
    try {
        log().info(QStringLiteral("Beginning transmission of %1 sectors...").arg(sectors.size()));
        co_await transmit(client, sectors, target);
        // A cancel may arrive after the last segment was sent; without this check the new image
        // would still be activated.
        stop.check();
        log().info(QStringLiteral("Transmission complete. Initiating activation..."));
        co_await activate(client, imageLength, target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sendAbort(client, target, failure);
        // The module may still be answering segments it had received; let it finish before the
        // port closes, so the next attempt does not read those answers as its own.
        co_await serial::waitUntilQuiet(connection->port());
        // The original exception goes on, so the caller can still tell a cancel from a failure.
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SapiModuleFlasher::eraseWithFirstSegment(sapi::SapiClient &client, const SectorPlan &sector,
                                                       SegmentSpan span, std::uint8_t target)
{
    // A segment that reaches the end of its sector is answered with sectorCplt, any other with
    // rxOk. For example, 256 bytes at offset 0 of a 1024-byte sector expect rxOk, but sectorCplt
    // if the sector is 256 bytes long.
    const DlStatus expected = span.offset + span.length < static_cast<std::uint32_t>(sector.data.size())
                                  ? DlStatus::rxOk
                                  : DlStatus::sectorCplt;
    AckTracker acks(client, *m_stop, QString());
    acks.expect(expected);
    log().info(QStringLiteral("Sending first segment to trigger erase (Expected ACK: %1)...")
                   .arg(sapi::dlStatusText(expected)));
    sendSegment(client, sector, span, target);
    // This wait has the erase time-out instead of ackTimeout, since the answer to this one segment
    // includes the whole erase.
    co_await acks.wait(AckWait{
        .timeout = m_settings.eraseTimeout,
        .timeoutText = QStringLiteral("Erase timed out"),
        .timeoutWarning = QString(),
        // The module answers only when the erase is done; what it says before does not count.
        .skipOtherStatuses = true,
        .onTick = [this](double used) { report(FlashStage::erasing, used); },
        .tickEvery = kEraseReportInterval,
    });
    log().info(QStringLiteral("Erase complete (ACK received)."));
    // The ticks may have stopped anywhere short of the end, so the erase is closed here; the
    // overall value becomes 0.5, from where writing carries on.
    report(FlashStage::erasing, 1.0);
}

// Sends the segments sector by sector. Several may be under way at once within a sector, but the
// last one is waited for, so no sector starts before the one ahead of it is acknowledged.
QCoro::Task<> SapiModuleFlasher::transmit(sapi::SapiClient &client, const std::vector<SectorPlan> &sectors,
                                          std::uint8_t target)
{
    const std::size_t sectorCount = sectors.size();
    const int burst = m_settings.burst;
    for (std::size_t n = 1; n <= sectorCount; ++n) {
        const SectorPlan &sector = sectors[n - 1];
        const std::size_t segmentCount = sector.segments.size();
        m_stop->check();
        log().fine(QStringLiteral("Transmitting Sector %1/%2 (%3 segments)...").arg(n).arg(sectorCount).arg(segmentCount));
        AckTracker acks(client, *m_stop, QStringLiteral("Received DL Response"));
        for (std::size_t j = 0; j < segmentCount; ++j) {
            m_stop->check();
            const SegmentSpan &span = sector.segments[j];
            const bool last = j + 1 == segmentCount;
            // Noted before the segment is sent, so its answer has an expectation to meet.
            acks.expect(last ? DlStatus::sectorCplt : DlStatus::rxOk);
            if (finer())
                plainLog().finer(QStringLiteral("Sending segment %1/%2 (Target: %3, Sector: %4, Offset: %5, SecLen: %6, DataLen: %7)")
                                .arg(j)
                                .arg(segmentCount)
                                .arg(target)
                                .arg(sector.index)
                                .arg(span.offset)
                                .arg(sector.data.size())
                                .arg(span.length));
            sendSegment(client, sector, span, target);
            const std::size_t k = j + 1;
            // With a burst of 4 and 10 segments this waits after segments 1, 4, 8 and 10. A burst
            // below 1 leaves the waits after the first and the last, and the test for it also
            // keeps the remainder from dividing by zero.
            if (j == 0 || last || (burst >= 1 && k % static_cast<std::size_t>(burst) == 0)) {
                if (finer())
                    plainLog().finer(QStringLiteral("Waiting for ACKs (Packet count: %1, Burst: %2)...").arg(k).arg(burst));
                co_await acks.waitForAcks(m_settings.ackTimeout);
            }
            m_bytesWritten += span.length;
            // Counts bytes sent, which inside a burst may not be acknowledged yet. Both casts are
            // there because an integer division would give 0 until the end: 512 of 2048 bytes is
            // 0.25.
            report(FlashStage::writing, static_cast<double>(m_bytesWritten) / static_cast<double>(m_totalSize));
        }
        log().fine(QStringLiteral("Sector %1 completed.").arg(n));
    }
}

// The flash counts as done once the module answers activating; nothing more is asked of it
// afterwards.
QCoro::Task<> SapiModuleFlasher::activate(sapi::SapiClient &client, std::uint32_t imageLength, std::uint8_t target)
{
    AckTracker acks(client, *m_stop, QStringLiteral("Received DL Response during activation"));
    report(FlashStage::activating);
    log().info(QStringLiteral("Sending Activate Command (TotalBytes: %1, Target: %2)...").arg(imageLength).arg(target));
    client.send(activateImage, activatePayload(imageLength, target));
    acks.expect(DlStatus::activating);
    co_await acks.waitForAcks(m_settings.ackTimeout);
    log().info(QStringLiteral("Activation ACK received."));
}

void SapiModuleFlasher::sendAbort(sapi::SapiClient &client, std::uint8_t target, const std::exception_ptr &failure) const
{
    bool cancelled = false;
    try {
        // Rethrowing is how the type behind an exception_ptr is found out. It decides the log line
        // alone; the abort goes out in both cases.
        std::rethrow_exception(failure);
    } catch (const FlashCancelledException &) {
        cancelled = true;
    } catch (...) {
    }
    if (cancelled)
        log().warning(QStringLiteral("Flash cancelled by user. Sending abort command..."));
    else
        log().info(QStringLiteral("Flash failed. Sending an abort command..."));
    // A failed send is logged and swallowed, so that it cannot take the place of the failure flash
    // is about to rethrow. After a lost port this is to be expected.
    try {
        client.send(abortFlashing, abortPayload(target));
    } catch (...) {
        log().warning(QStringLiteral("Failed to send abort command."));
    }
}

} // namespace hv::flashing
