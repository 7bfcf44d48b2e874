/*
 * Plays the device behind one serial port. Bytes from the tool arrive through a PtyChannel and go
 * to the frame reader or, while a basecam board sits in its bootloader, to the bootloader
 * emulator. Whole frames pass to one of two protocol handlers, chosen by the port's spec, and
 * framed replies leave through answer, which applies the silence, garbage, checksum and delay
 * faults. Flash receivers judge the downloads, and finished ones update the module list from which
 * later version reports are built. Signals announce flashed modules, and the adopt methods take in
 * such news from elsewhere.
 */
#include "devsim/simulated_port.h"

#include <tuple>

#include "devsim/pty_channel.h"
#include "devsim/sys_action_names.h"

#include "registry/basecam_device_id.h"

#include <QTimer>
#include <QtEndian>

#include <optional>

namespace hv::devsim {

namespace {

// Commands of ports without basecam. kDlResponse, kIdentifyResponse and kVersionReport are sent by
// the simulator; the others are received.
enum SapiCommand : std::uint8_t {
    kSegment = 0x02,
    kActivate = 0x03,
    kDlResponse = 0x04,
    kAbort = 0x05,
    kIdentify = 0x06,
    kIdentifyResponse = 0x07,
    kVersionRequest = 0x09,
    kVersionReport = 0x0A,
    kSystemAction = 0x0B,
};

// kResetNotice, kConfirm and kError are sent as answers, and the last two carry the command they
// refer to in their first payload byte. The board info answer reuses the command byte of its
// request.
enum BasecamCommand : std::uint8_t {
    kBoardInfo = 0x56,
    kBootToBootloader = 0x33,
    kResetNotice = 0x72,
    kConfirm = 0x43,
    kError = 0xFF,
    kCanFlashStart = 0x4E,
    kCanFlashWrite = 0x51,
    kCanFlashFinish = 0x53,
};

// A system action that changes nothing on this port and is passed on as mcuBootRequested.
constexpr int kVltMcuBoot = 26;

// The version a Basecam CAN image carries at its marker, as major.minor (motor driver, GPS, IMU).
std::optional<std::pair<int, int>> canImageVersion(const QByteArray &image)
{
    // These readers do not check bounds, so each layout test below compares the image size before
    // it reads. Versions are stored as major times 100 plus minor: 273 becomes 2.73.
    const auto u16 = [&image](qsizetype at) { return qFromLittleEndian<quint16>(image.constData() + at); };
    const auto u32 = [&image](qsizetype at) { return qFromLittleEndian<quint32>(image.constData() + at); };
    if (image.size() >= 536 && u32(512) == 0x45D1EB82u)
        return std::pair{static_cast<int>(u32(520) / 100), static_cast<int>(u32(520) % 100)};
    if (image.size() >= 414 && u32(396) == 0x56E3FC93u && image[408] == 1 && image[409] == 10)
        return std::pair{u16(412) / 100, u16(412) % 100};
    // This test has no exact marker and comes last, because an image of the layout above could
    // satisfy it too.
    if (image.size() >= 412 && u32(408) >= 0x08000000u && u16(406) == 100)
        return std::pair{u16(404) / 100, u16(404) % 100};
    return std::nullopt;
}

constexpr int kPowerOn = 0;
constexpr int kPowerOff = 1;
// Lies outside the codes 0 to 17 that handleSegment looks up by name, so the record shows it as a
// plain number.
constexpr int kUnknownStatus = 200;
constexpr qsizetype kLoggedPayloadLimit = 16;

QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

// The rc part shows only when msgVersion is not 0: a module at 0.9.0 with msgVersion 0 and rcWord
// 7 reads 0.9.0.
QString versionText(const ModuleSpec &module)
{
    QString text = QStringLiteral("%1.%2.%3").arg(module.major).arg(module.minor).arg(module.patch);
    if (module.msgVersion != 0)
        text += QStringLiteral(".%1").arg(module.rcWord);
    return text;
}

} // namespace

// Both receivers get a lambda that searches the module list at the time of the call. A target is
// therefore judged by the versions that earlier flashes left behind, which matters for the gimbal
// radio in moduleForTarget.
SimulatedPort::SimulatedPort(const PortSpec &spec, int index, const QString &recordDirectory,
                             std::chrono::nanoseconds byteTime, QObject *parent)
    : QObject(parent),
      m_spec(spec),
      m_index(index),
      m_byteTime(byteTime),
      m_recorder(recordDirectory.isEmpty() ? PortRecorder() : PortRecorder(recordDirectory, index)),
      m_flash([this](int target) { return moduleForTarget(target) != nullptr; }),
      m_corruptLeft(spec.faults.corruptCrc),
      m_can([this](int device) { return moduleForDevice(device) != nullptr; })
{
    // Other ports keep a null m_bootloader, which enterBootloader checks for.
    if (spec.basecam) {
        m_bootloader = std::make_unique<Stm32BootloaderEmulator>(spec.extendedErase, spec.faults.bootloader);
        m_bootloader->onEvent = [this](const QString &event) { m_recorder.line(QStringLiteral("bootloader ") + event); };
        // Starting the application ends the raw byte mode, so later bytes are read as frames
        // again. The flash contents are saved at this moment.
        m_bootloader->onGo = [this](std::uint32_t) {
            m_inBootloader = false;
            saveBootloaderFlash();
            m_recorder.line(QStringLiteral("application started"));
        };
    }
    attachChannel();
    // The timer is single-shot because releaseLateAnswers sets it anew for each due time. The
    // clock is started just once, so due times stay on one scale when the port is unplugged and
    // plugged in again.
    if (spec.faults.keepsAnswering.count() > 0) {
        m_lateClock.start();
        m_lateTimer.setSingleShot(true);
        m_lateTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_lateTimer, &QTimer::timeout, this, &SimulatedPort::releaseLateAnswers);
    }
    m_recorder.line(QStringLiteral("ready %1 projectId=%2%3")
                        .arg(path())
                        .arg(spec.projectId)
                        .arg(spec.basecam ? QStringLiteral(" basecam") : QString()));
    if (spec.inBootloader)
        enterBootloader(QStringLiteral("scenario"));
}

void SimulatedPort::attachChannel()
{
    // Byte totals carry over from an unplugged channel, so a recording still adds up the whole run.
    const qint64 received = m_channel ? m_channel->bytesReceived() : 0;
    const qint64 sent = m_channel ? m_channel->bytesSent() : 0;
    // deleteLater keeps the old channel alive until control returns to the event loop, so a call
    // still running inside it can finish.
    if (m_channel)
        m_channel->deleteLater();
    m_channel = new PtyChannel(m_byteTime, this);
    m_channel->carryTotals(received, sent);
    // With this fault, answers are meant to outlast the holder that asked for them and to be found
    // by the next one.
    if (m_spec.faults.keepsAnswering.count() > 0)
        m_channel->setKeepsUnread(true);
    connect(m_channel, &PtyChannel::received, this, &SimulatedPort::onBytes);
    connect(m_channel, &PtyChannel::clientOpened, this, [this] { m_recorder.line(QStringLiteral("port opened")); });
    connect(m_channel, &PtyChannel::clientClosed, this, [this] {
        m_recorder.line(QStringLiteral("port closed"));
        // Totals since the simulator started, for timing runs against the line rate.
        m_recorder.line(QStringLiteral("wire bytes received=%1 sent=%2").arg(m_channel->bytesReceived()).arg(m_channel->bytesSent()));
        // Covers a tool that closes the port without starting the application; what it wrote is
        // still recorded.
        if (m_inBootloader)
            saveBootloaderFlash();
        m_lineSettings.clear(); // the next holder's settings are recorded with its first frame
    });
}

bool SimulatedPort::isPlugged() const { return m_channel->isOpen(); }

void SimulatedPort::unplug()
{
    if (!m_channel->isOpen())
        return;
    m_recorder.line(QStringLiteral("unplugged %1").arg(path()));
    m_channel->vanish();
    // Queued answers, the running download and a half-read frame all end with the connection, so
    // none of them carries over to the next plug.
    m_late.clear();
    m_lateTimer.stop();
    m_flash.abort();
    m_reader = FrameReader();
}

void SimulatedPort::plug()
{
    if (m_channel->isOpen())
        return;
    // This makes a new pseudo-terminal whose path may differ from the last one, which is why the
    // path is recorded again below.
    attachChannel();
    // Power comes back: a module that was switched off starts again.
    m_poweredOff = false;
    // The segment count goes on, so with stallAtSegment already reached the next segment stalls
    // the port again.
    m_stalled = false;
    m_recorder.line(QStringLiteral("plugged %1").arg(path()));
}

SimulatedPort::~SimulatedPort()
{
    // The channel is a child object and is deleted after this body has run, so its totals can
    // still be read here.
    m_recorder.line(QStringLiteral("wire bytes received=%1 sent=%2").arg(m_channel->bytesReceived()).arg(m_channel->bytesSent()));
}

void SimulatedPort::enterBootloader(const QString &reason)
{
    if (!m_bootloader)
        return;
    m_recorder.line(QStringLiteral("entered bootloader (%1)").arg(reason));
    m_inBootloader = true;
    m_bootloader->reset();
    // A frame cut off by the switch must not be joined to bytes that arrive once the application
    // runs again.
    m_reader = FrameReader();
}

void SimulatedPort::onBootloaderBytes(const QByteArray &bytes)
{
    // The tool may change the line settings while it talks to the bootloader, so each chunk
    // compares them and only a change is recorded.
    if (const QString line = m_channel->lineSettings(); line != m_lineSettings) {
        m_lineSettings = line;
        m_recorder.line(QStringLiteral("line %1").arg(line));
    }
    const QByteArray out = m_bootloader->feed(bytes);
    if (!out.isEmpty() && !m_channel->write(out))
        m_recorder.line(QStringLiteral("bootloader answer lost: nobody holds the port open"));
}

// Needs a bootloader. The callers make sure of that: one is the emulator's own callback, the other
// tests m_inBootloader first.
void SimulatedPort::saveBootloaderFlash()
{
    m_recorder.file(QStringLiteral("flash.bin"), m_bootloader->writtenFlash());
}

// Finds the module whose registry device id equals device. An id the registry has no answer for
// throws, and that module is passed over so that the search goes on. The pointer refers into
// m_spec.modules, so changes made through it show up in later reports.
ModuleSpec *SimulatedPort::moduleForDevice(int device)
{
    for (ModuleSpec &module : m_spec.modules) {
        try {
            if (static_cast<int>(registry::basecamDeviceIdFor(registry::projectIdFromNumber(module.rawId))) == device)
                return &module;
        } catch (const std::exception &) {
        }
    }
    return nullptr;
}

QString SimulatedPort::path() const { return m_channel->slavePath(); }

void SimulatedPort::onBytes(const QByteArray &bytes)
{
    if (m_inBootloader) {
        onBootloaderBytes(bytes);
        return;
    }
    for (const FrameReader::Event &event : m_reader.feed(bytes)) {
        if (const auto *frame = std::get_if<Frame>(&event)) {
            onFrame(*frame);
            // A segment can make the port vanish. Frames left over from the same chunk then belong
            // to a device that is gone and are dropped.
            if (!m_channel->isOpen())
                return;
        } else if (const auto *skipped = std::get_if<FrameReader::Skipped>(&event)) {
            // Skipped bytes and damaged frames are recorded but not answered, so the tool notices
            // them only by the missing reply.
            m_recorder.line(QStringLiteral("rx skipped %1 bytes").arg(skipped->count));
        } else if (const auto *damaged = std::get_if<FrameReader::Damaged>(&event)) {
            m_recorder.line(QStringLiteral("rx damaged frame cmd=0x%1 (%2)")
                                .arg(damaged->command, 0, 16)
                                .arg(damaged->badHeader ? QStringLiteral("header") : QStringLiteral("crc")));
        }
    }
}

void SimulatedPort::onFrame(const Frame &frame)
{
    if (const QString line = m_channel->lineSettings(); line != m_lineSettings) {
        m_lineSettings = line;
        m_recorder.line(QStringLiteral("line %1").arg(line));
    }
    // Segments get just their length here because handleSegment adds a line with the outcome.
    // Short frames are encoded again so that the record shows the complete frame in hex.
    if (frame.command == kSegment)
        m_recorder.line(QStringLiteral("rx segment cmd=0x02 len=%1").arg(frame.payload.size()));
    else if (frame.payload.size() <= kLoggedPayloadLimit)
        m_recorder.line(QStringLiteral("rx frame %1").arg(hex(FrameCodec::encode(frame.command, frame.payload))));
    else
        m_recorder.line(QStringLiteral("rx frame cmd=0x%1 len=%2").arg(frame.command, 0, 16).arg(frame.payload.size()));

    if (m_spec.basecam)
        handleBasecam(frame);
    else
        handleSapi(frame);
}

void SimulatedPort::handleSapi(const Frame &frame)
{
    const QByteArray &payload = frame.payload;
    // While switched off, the device ignores everything, identify included, except a system action
    // whose single byte is kPowerOn.
    if (m_poweredOff && !(frame.command == kSystemAction && payload.size() == 1 && payload[0] == kPowerOn)) {
        m_recorder.line(QStringLiteral("ignored: powered off"));
        return;
    }
    switch (frame.command) {
    case kIdentify:
        m_recorder.line(QStringLiteral("identify -> %1").arg(m_spec.projectId));
        answer(kIdentifyResponse, QByteArray(1, static_cast<char>(m_spec.projectId)));
        break;
    case kVersionRequest: {
        // The flag is recorded but has no effect, since the report is built from the module list
        // on each request.
        const int clearCache = payload.isEmpty() ? 0 : static_cast<std::uint8_t>(payload[0]);
        m_recorder.line(QStringLiteral("versionRequest clearCache=%1 -> %2 entries").arg(clearCache).arg(m_spec.modules.size()));
        answer(kVersionReport, versionReport());
        break;
    }
    case kSystemAction: {
        // The cast keeps codes above 127 positive, and -1 marks a missing payload. System actions
        // get no reply.
        const int code = payload.isEmpty() ? -1 : static_cast<std::uint8_t>(payload[0]);
        m_recorder.line(QStringLiteral("sysaction %1 %2").arg(code).arg(sysActionName(code)));
        // The staysOff branch has to stand before the plain power-on branch, which would otherwise
        // take the code first.
        if (code == kPowerOff)
            m_poweredOff = true;
        else if (code == kVltMcuBoot)
            emit mcuBootRequested();
        else if (code == kPowerOn && m_spec.faults.staysOff)
            m_recorder.line(QStringLiteral("power on ignored (fault)"));
        else if (code == kPowerOn)
            m_poweredOff = false;
        break;
    }
    case kSegment:
        handleSegment(payload);
        break;
    case kActivate:
        handleActivate(payload);
        break;
    case kAbort:
        // The target is only recorded; the abort ends whatever download is running and sends no
        // reply.
        m_recorder.line(QStringLiteral("abort target=%1").arg(payload.isEmpty() ? -1 : static_cast<std::uint8_t>(payload[0])));
        m_flash.abort();
        break;
    default:
        m_recorder.line(QStringLiteral("unhandled cmd=0x%1").arg(frame.command, 0, 16));
        break;
    }
}

void SimulatedPort::handleBasecam(const Frame &frame)
{
    switch (frame.command) {
    case kBoardInfo: {
        if (m_spec.faults.noBoardInfo) {
            m_recorder.line(QStringLiteral("boardInfo: not answered (fault)"));
            break;
        }
        // Board version, firmware version 2.73, state, features, connection, extra id, ext features, reserved, base version.
        QByteArray info(18, '\0');
        info[0] = 30;
        // Firmware 2.73 is written as 2730, low byte first (AA 0A), here and again as the base
        // version at offset 16.
        qToLittleEndian<quint16>(2730, info.data() + 1);
        qToLittleEndian<quint16>(0x0123, info.data() + 4);
        qToLittleEndian<quint16>(2730, info.data() + 16);
        m_recorder.line(QStringLiteral("boardInfo"));
        answer(kBoardInfo, info);
        break;
    }
    case kBootToBootloader:
        m_recorder.line(QStringLiteral("bootToBootloader"));
        // The notice is handed over before the mode changes, so without a delay it precedes
        // anything the bootloader sends.
        answer(kResetNotice, QByteArray());
        enterBootloader(QStringLiteral("boot command"));
        break;
    case kCanFlashStart:
    case kCanFlashWrite:
    case kCanFlashFinish:
        handleCanFlash(frame);
        break;
    default:
        m_recorder.line(QStringLiteral("unhandled cmd=0x%1").arg(frame.command, 0, 16));
        break;
    }
}

void SimulatedPort::handleCanFlash(const Frame &frame)
{
    CanFlashReceiver::Result result;
    switch (frame.command) {
    case kCanFlashStart:
        result = m_can.start(frame.payload);
        break;
    case kCanFlashWrite: {
        // Counts from 1 across all devices and is not reset by a new start, so canErrorAtBlock
        // names one write of the whole run and 0 matches none.
        const int n = ++m_canWrites;
        result = m_can.write(frame.payload);
        if (result.accepted && n == m_spec.faults.canErrorAtBlock) {
            result.accepted = false;
            result.detail = QStringLiteral("write %1 refused (fault)").arg(n);
        }
        break;
    }
    // handleBasecam passes on three commands, so this case is the finish.
    default:
        result = m_can.finish(frame.payload);
        break;
    }
    m_recorder.line(QStringLiteral("can %1").arg(result.detail));
    if (!result.accepted) {
        // A refusal names the refused command first, so the tool can match it to its request.
        QByteArray error(2, '\0');
        error[0] = static_cast<char>(frame.command);
        error[1] = 1;
        answer(kError, error);
        return;
    }
    if (result.image) {
        m_recorder.file(QStringLiteral("device%1.bin").arg(result.device), *result.image);
        if (ModuleSpec *module = moduleForDevice(result.device)) {
            // An image without a recognised version leaves the module's version as it was, yet
            // still counts as flashed and is announced. Patch becomes 0 because the image holds
            // major and minor only.
            if (const auto version = canImageVersion(*result.image)) {
                module->major = version->first;
                module->minor = version->second;
                module->patch = 0;
            }
            m_recorder.line(QStringLiteral("flashed device=%1 version=%2").arg(result.device).arg(versionText(*module)));
            emit canDeviceFlashed(result.device, module->major, module->minor, module->patch);
        }
    }
    answer(kConfirm, QByteArray(1, static_cast<char>(frame.command)));
}

// Most faults here count segments over the port's life, starting at 1; failAtSegment counts within
// one flash. The order sets precedence: a vanish stops before the receiver sees the segment, a
// later status override replaces an earlier one, and a dropped acknowledgement comes last.
void SimulatedPort::handleSegment(const QByteArray &payload)
{
    const int n = ++m_segments;
    const FlashFaults &faults = m_spec.faults.flash;
    if (n == faults.vanishAtSegment) {
        m_recorder.line(QStringLiteral("segment %1: port vanished").arg(n));
        m_channel->vanish();
        return;
    }
    // The test for 0 is needed because, unlike the equality tests, this comparison would match
    // every segment. m_stalled makes sure the event is recorded once.
    if (faults.stallAtSegment > 0 && n >= faults.stallAtSegment && !m_stalled) {
        m_recorder.line(QStringLiteral("segment %1: stalled, no more answers").arg(n));
        m_stalled = true;
    }
    // The receiver gets the segment even when stalled, so the record still shows what the tool
    // went on sending.
    const FlashReceiver::Result result = m_flash.segment(payload);
    int status = static_cast<int>(result.code);
    // The overrides change only the status that is reported. What the receiver made of the segment
    // stands.
    if (n == faults.statusAtSegment)
        status = faults.statusCode;
    if (n == faults.unknownStatusAtSegment)
        status = kUnknownStatus;
    // With failFlashes=2 and failAtSegment=3, the first and second flash each fail at their third
    // segment and the third flash goes through. A flash uses up one failure when it starts, even
    // if it never gets as far as that segment.
    if (result.startsFlash) {
        m_flashSegments = 0;
        m_failingFlash = m_failedFlashes < faults.failFlashes;
        if (m_failingFlash)
            ++m_failedFlashes;
    }
    ++m_flashSegments;
    if (m_failingFlash && m_flashSegments == faults.failAtSegment) {
        // A statusCode of 0 means that none was chosen, so a sector write failure is reported.
        status = faults.statusCode != 0 ? faults.statusCode : static_cast<int>(DlCode::sectorWriteFailed);
        m_recorder.line(QStringLiteral("segment %1: flash %2 of %3 made to fail").arg(n).arg(m_failedFlashes).arg(faults.failFlashes));
    }
    m_recorder.line(QStringLiteral("segment %1 %2 -> %3")
                        .arg(n)
                        .arg(result.detail)
                        .arg(status <= 17 ? dlCodeName(static_cast<DlCode>(status)) : QString::number(status)));
    // By now the receiver has processed the segment; just the reply is missing.
    if (n == faults.noAckAtSegment) {
        m_recorder.line(QStringLiteral("segment %1: acknowledgement dropped").arg(n));
        return;
    }
    // Only the segment that starts a flash waits for the erase time.
    answerStatus(result.target, status, result.startsFlash ? faults.eraseTime : std::chrono::milliseconds{});
}

void SimulatedPort::handleActivate(const QByteArray &payload)
{
    const FlashReceiver::Result result = m_flash.activate(payload);
    m_recorder.line(QStringLiteral("activate %1 -> %2").arg(result.detail, dlCodeName(result.code)));
    // Without a version no image is recorded and no module changes, but the status is still
    // answered.
    if (result.version) {
        m_recorder.image(result.target, result.image);
        ModuleSpec *module = moduleForTarget(result.target);
        // keepVersion leaves the answer as it is while later reports show the old version, and
        // moduleFlashed is not emitted.
        if (module && m_spec.faults.flash.keepVersion) {
            m_recorder.line(QStringLiteral("activated target=%1 version kept at %2").arg(result.target).arg(versionText(*module)));
        } else if (module) {
            module->major = result.version->major;
            module->minor = result.version->minor;
            module->patch = result.version->patch;
            // Follows the rule of parseModule: a release candidate gives msgVersion 1 and its
            // number, a plain release gives 0 and 0.
            module->msgVersion = result.version->releaseCandidate ? 1 : 0;
            module->rcWord = static_cast<std::uint16_t>(result.version->releaseCandidate.value_or(0));
            m_recorder.line(QStringLiteral("activated target=%1 version=%2 image=%3 bytes")
                                .arg(result.target)
                                .arg(versionText(*module))
                                .arg(result.image.size()));
            emit moduleFlashed(*module);
        }
    }
    answerStatus(result.target, static_cast<int>(result.code));
}

void SimulatedPort::answerStatus(int target, int status, std::chrono::milliseconds extraDelay)
{
    QByteArray payload(2, '\0');
    payload[0] = static_cast<char>(target);
    payload[1] = static_cast<char>(status);
    answer(kDlResponse, payload, extraDelay);
}

// Framed replies all pass through here, so the transmit faults apply to both protocols. Bootloader
// bytes take their own way in onBootloaderBytes and are not affected.
void SimulatedPort::answer(std::uint8_t command, const QByteArray &payload, std::chrono::milliseconds extraDelay)
{
    if (m_spec.faults.silent || m_stalled) {
        m_recorder.line(QStringLiteral("tx suppressed cmd=0x%1").arg(command, 0, 16));
        return;
    }
    QByteArray bytes;
    // Noise goes out in front of the frame, so the tool's reader has to find the frame's start:
    // garbageBytes=3 sends A5 5A A5 first.
    for (int i = 0; i < m_spec.faults.garbageBytes; ++i)
        bytes.append(static_cast<char>(i % 2 ? 0x5A : 0xA5));
    QByteArray frame = FrameCodec::encode(command, payload);
    // A positive count is used up answer by answer, while -1 is never counted down and damages all
    // of them. Inverting the last byte is certain to change it. Suppressed answers have returned
    // above and use up nothing.
    if (m_corruptLeft != 0) {
        frame[frame.size() - 1] = static_cast<char>(frame[frame.size() - 1] ^ 0xFF);
        if (m_corruptLeft > 0)
            --m_corruptLeft;
        m_recorder.line(QStringLiteral("tx crc corrupted"));
    }
    bytes.append(frame);
    m_recorder.line(QStringLiteral("tx cmd=0x%1 len=%2").arg(command, 0, 16).arg(payload.size()));
    const auto delay = m_spec.faults.delay + extraDelay;
    if (m_spec.faults.keepsAnswering.count() > 0) {
        // Download answers each take the module's time, one after the other; every other answer
        // comes after whatever is already on its way. An abort does not empty this queue.
        const qint64 now = m_lateClock.nsecsElapsed();
        // With keepsAnswering at 200 ms and no delay, two download answers queued at time 0 are
        // due at 200 and 400 ms. A version report queued then adds no work of its own and is due
        // at 400 ms as well, behind them.
        const qint64 work = command == kDlResponse ? std::chrono::nanoseconds(m_spec.faults.keepsAnswering).count() : 0;
        // Taking the later of now and the last due time keeps the queue in order, and after a
        // pause it counts the module's time from the present.
        m_lastDueNs = std::max(now, m_lastDueNs) + work + std::chrono::nanoseconds(delay).count();
        m_late.push_back(LateAnswer{m_lastDueNs, command, bytes});
        // A running timer already waits for the front of the queue, and a new entry is never due
        // before that.
        if (!m_lateTimer.isActive())
            releaseLateAnswers();
        return;
    }
    // The lambda holds copies because a delayed send runs after this call has returned.
    auto send = [this, command, bytes] {
        if (!m_channel->write(bytes))
            m_recorder.line(QStringLiteral("tx cmd=0x%1 lost: nobody holds the port open").arg(command, 0, 16));
    };
    // Without a delay the bytes are written within this call. Otherwise the timer has this port as
    // its context, so the send is dropped if the port object is destroyed first.
    if (delay.count() == 0)
        send();
    else
        QTimer::singleShot(delay, this, send);
}

// Sends what is due, oldest first, and then sets the timer for the next entry.
void SimulatedPort::releaseLateAnswers()
{
    while (!m_late.empty() && m_late.front().dueNs <= m_lateClock.nsecsElapsed()) {
        const LateAnswer answer = m_late.front();
        m_late.pop_front();
        // Read before writing, so the record tells whether somebody held the port when the answer
        // went out. This channel keeps unread bytes, so a failed write means the port is gone, not
        // that nobody was listening.
        const bool held = m_channel->clients() > 0;
        if (!m_channel->write(answer.bytes))
            m_recorder.line(QStringLiteral("tx cmd=0x%1 lost: the port is gone").arg(answer.command, 0, 16));
        else if (!held)
            m_recorder.line(QStringLiteral("tx cmd=0x%1 kept in the line: nobody holds the port open").arg(answer.command, 0, 16));
        if (m_late.empty() && !held)
            m_recorder.line(QStringLiteral("late answers all sent"));
    }
    if (!m_late.empty()) {
        // The wait is rounded up to whole milliseconds, so 1,500,000 ns becomes 2 ms; rounding
        // down would wake the timer before the answer is due. The lower bound of 0 covers an entry
        // that came due since the loop ended.
        const qint64 waitNs = m_late.front().dueNs - m_lateClock.nsecsElapsed();
        m_lateTimer.start(std::chrono::milliseconds((std::max<qint64>(waitNs, 0) + 999'999) / 1'000'000));
    }
}

// One count byte, then 9 bytes per module. Version 3.2.1 packs to 3 * 8192 + 2 * 32 + 1 = 24641,
// or 0x6041, sent as 41 60. Bytes 5 and 6 of an entry stay zero. Major, minor and patch are not
// masked here, so they must keep to the limits that parseModule sets.
QByteArray SimulatedPort::versionReport() const
{
    QByteArray report(1, static_cast<char>(m_spec.modules.size()));
    for (const ModuleSpec &module : m_spec.modules) {
        char entry[9] = {};
        entry[0] = static_cast<char>(module.rawId);
        qToLittleEndian<quint16>(static_cast<quint16>((module.major << 13) | (module.minor << 5) | module.patch), entry + 1);
        qToLittleEndian<quint16>(module.rcWord, entry + 3);
        entry[7] = static_cast<char>(module.msgVersion & 0x0F);
        entry[8] = static_cast<char>(module.enumOrAxisId);
        report.append(entry, sizeof entry);
    }
    return report;
}

// Takes over a module flashed elsewhere. Id and instance must both match, so a new version for
// wheel 101 leaves wheels 100 and 102 alone. No signal is emitted, so ports that inform each other
// do not go round in circles.
void SimulatedPort::adoptFlashedModule(const ModuleSpec &flashed)
{
    for (ModuleSpec &module : m_spec.modules) {
        if (module.rawId != flashed.rawId || module.enumOrAxisId != flashed.enumOrAxisId)
            continue;
        module = flashed;
        m_recorder.line(QStringLiteral("module %1 flashed through another port: version=%2").arg(module.rawId).arg(versionText(module)));
    }
}

// The counterpart for devices flashed over CAN, which are found by device id. It also stays silent
// towards other ports.
void SimulatedPort::adoptCanDeviceVersion(int device, int major, int minor, int patch)
{
    if (ModuleSpec *module = moduleForDevice(device)) {
        module->major = major;
        module->minor = minor;
        module->patch = patch;
        m_recorder.line(QStringLiteral("module %1 flashed through another port: version=%2").arg(module->rawId).arg(versionText(*module)));
    }
}

ModuleSpec *SimulatedPort::moduleForTarget(int target)
{
    // Enumerated wheels and sleds are addressed by their instance id, everything else by its own id.
    for (ModuleSpec &module : m_spec.modules) {
        // Numbers below 100 are not addresses: the gimbal modules with axis ids 1 to 3 must not
        // answer for targets 1 to 3.
        if (target >= 100 && module.enumOrAxisId == target)
            return &module;
    }
    // A gimbal radio (8) older than 1.1.1 still takes its downloads as the controller's radio (7)
    // and refuses its own id; from 1.1.1 on it takes only its own.
    constexpr int kControllerRadio = 7;
    constexpr int kGimbalRadio = 8;
    const auto olderRadio = [](const ModuleSpec &m) {
        // Tuples compare major first, then minor, then patch, so 1.0.5 and 1.1.0 count as older
        // and 1.1.1 does not. The release candidate number plays no part.
        return m.rawId == kGimbalRadio && std::tuple(m.major, m.minor, m.patch) < std::tuple(1, 1, 1);
    };
    for (ModuleSpec &module : m_spec.modules) {
        // The gimbal presets start with radio 8 at 1.0.5, so target 7 finds it and target 8 finds
        // nothing. Once it has been flashed to 1.1.1, the same search answers to 8 and no longer
        // to 7.
        if (olderRadio(module) && target == kControllerRadio)
            return &module;
        if (module.rawId == target && !olderRadio(module))
            return &module;
    }
    return nullptr;
}

} // namespace hv::devsim
