#include "flashing/stm32_bootloader.h"

#include "flashing/stm32_loader_error.h"
#include "serial/port_lost_error.h"
#include "services/logger_names.h"
#include "services/precise_wait.h"

#include <QDeadlineTimer>
#include <QtEndian>

namespace hv::flashing {

using services::LoggerName::stm32Bootloader;

namespace {

// Looked up once: a lookup builds the name's string and hashes it, and the client asks several
// times per answer whether a line would be kept.
const services::Logger &log()
{
    static const services::Logger &logger = services::logger(stm32Bootloader);
    return logger;
}

QString hexList(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

QString hexByte(std::uint8_t byte) { return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')); }

// Every block costs six commands and six answers: their FINER and FINEST lines are built only
// when kept, and below the log file's level only if a failure dumps them (Logger::deferred).
bool finer() { return log().isLoggable(services::LogLevel::Finer); }

} // namespace

Stm32Bootloader::Stm32Bootloader(serial::BytePort *port, Stm32Timeouts timeouts, QObject *parent)
    : QObject(parent), m_port(port), m_timeouts(timeouts)
{
    m_readTimer.setSingleShot(true);
    m_readTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_readTimer, &QTimer::timeout, this, [this] {
        const auto left = std::chrono::milliseconds(m_deadline.remainingTime());
        if (m_reader && left.count() > 0) {
            m_readTimer.start(left);
            m_timerDue = m_deadline;
        } else {
            resumeReader();
        }
    });
    m_bytes = connect(port, &serial::BytePort::bytesArrived, this, &Stm32Bootloader::onBytes);
    m_failed = connect(port, &serial::BytePort::failed, this, [this](const QString &reason) {
        m_linkFailure = reason;
        resumeReader();
    });
}

void Stm32Bootloader::resumeReader()
{
    // Last statement: the resumed sequence may end and let this client go (deleteLater).
    if (auto handle = std::exchange(m_reader, nullptr))
        handle.resume();
}

void Stm32Bootloader::onBytes(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    if (m_reader && m_buffer.size() >= m_wanted)
        resumeReader();
}

void Stm32Bootloader::close()
{
    disconnect(m_bytes);
    disconnect(m_failed);
    // A read still waiting belongs to a sequence that is being torn down: never resume it.
    m_readTimer.stop();
    m_reader = nullptr;
    m_buffer.clear();
}

void Stm32Bootloader::send(const QByteArray &bytes)
{
    if (log().isLoggable(services::LogLevel::Finest))
        log().deferred(services::LogLevel::Finest, [bytes] { return QStringLiteral("TX: %1").arg(hexList(bytes)); });
    try {
        if (!m_port || !m_port->isOpen())
            throw hv::Error(QStringLiteral("port is closed"));
        m_port->write(bytes);
    } catch (const Stm32LoaderError &) {
        throw;
    } catch (const serial::PortLostError &e) {
        throw Stm32PortLostError(QStringLiteral("Serial port write error: %1").arg(services::errorText(e)));
    } catch (const std::exception &e) {
        throw Stm32LoaderError(QStringLiteral("Serial port write error: %1").arg(services::errorText(e)));
    }
}

bool Stm32Bootloader::suspendReader(std::coroutine_handle<> handle, qsizetype count, std::chrono::milliseconds timeout)
{
    // Not suspending resumes at once, and checkArrival names the failure.
    if (m_linkFailure || timeout.count() <= 0)
        return false;
    m_wanted = count;
    m_deadline = QDeadlineTimer(timeout, Qt::PreciseTimer);
    // Answers come in microseconds and time-outs are seconds: the timer is left running between
    // reads and only moved on when it fires early. It is started again when it would fire later
    // than this wait's deadline (a short ACK wait after the long wait of a mass erase).
    if (!m_readTimer.isActive() || m_deadline < m_timerDue) {
        m_readTimer.start(timeout);
        m_timerDue = m_deadline;
    }
    m_reader = handle;
    return true;
}

void Stm32Bootloader::checkArrival(qsizetype count) const
{
    if (m_buffer.size() >= count)
        return;
    if (m_linkFailure)
        throw Stm32PortLostError(QStringLiteral("Serial port read error: %1").arg(*m_linkFailure));
    throw Stm32LoaderError(QStringLiteral("Serial port read error: Timeout waiting for %1 bytes (got %2)")
                               .arg(count)
                               .arg(m_buffer.size()));
}

QByteArray Stm32Bootloader::take(qsizetype count)
{
    QByteArray bytes = m_buffer.left(count);
    m_buffer.remove(0, count);
    if (log().isLoggable(services::LogLevel::Finest))
        log().deferred(services::LogLevel::Finest, [bytes] { return QStringLiteral("RX: %1").arg(hexList(bytes)); });
    return bytes;
}

QCoro::Task<QByteArray> Stm32Bootloader::receive(int count, std::chrono::milliseconds timeout)
{
    co_await Arrival{this, count, timeout};
    co_return take(count);
}

void Stm32Bootloader::takeAck()
{
    // One byte, judged in place: no block is copied out for it.
    const auto byte = static_cast<std::uint8_t>(m_buffer.front());
    m_buffer.remove(0, 1);
    if (log().isLoggable(services::LogLevel::Finest))
        log().deferred(services::LogLevel::Finest, [byte] { return QStringLiteral("RX: %1").arg(hexByte(byte)); });
    if (byte == Stm32Byte::ack) {
        if (finer())
            log().deferred(services::LogLevel::Finer, [] { return QStringLiteral("RX: ACK"); });
        return;
    }
    if (byte == Stm32Byte::nack) {
        log().finer(QStringLiteral("RX: NACK"));
        throw Stm32LoaderError(QStringLiteral("Received NACK from bootloader"));
    }
    log().warning(QStringLiteral("RX: Unknown 0x%1").arg(hexByte(byte)));
    throw Stm32LoaderError(QStringLiteral("Unknown response: 0x%1").arg(hexByte(byte)));
}

Stm32Bootloader::AckArrival Stm32Bootloader::sendCommand(Stm32Command command)
{
    const auto code = static_cast<std::uint8_t>(command);
    if (finer())
        log().deferred(services::LogLevel::Finer,
                       [command, code] { return QStringLiteral("Cmd: %1 (0x%2)").arg(stm32CommandText(command), hexByte(code)); });
    const char bytes[2] = {static_cast<char>(code), static_cast<char>(code ^ 0xFF)};
    send(QByteArray(bytes, 2));
    return waitForAck();
}

Stm32Bootloader::AckArrival Stm32Bootloader::sendAddress(std::uint32_t address)
{
    char bytes[5];
    qToBigEndian<quint32>(address, bytes);
    bytes[4] = static_cast<char>(bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3]);
    send(QByteArray(bytes, 5));
    return waitForAck();
}

QCoro::Task<> Stm32Bootloader::sync()
{
    m_buffer.clear();
    std::optional<QString> lastError;
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        // The gate would wake on any byte that arrives; the pause between attempts is prescribed.
        if (attempt > 0)
            co_await services::waitAtLeast(m_timeouts.syncRetryDelay);
        try {
            send(QByteArray(1, static_cast<char>(Stm32Byte::sync)));
            const QByteArray answer = co_await receive(1, m_timeouts.read);
            const auto byte = static_cast<std::uint8_t>(answer[0]);
            // A bootloader that is already synchronised takes 0x7F as a bad command: NACK.
            if (byte == Stm32Byte::ack || byte == Stm32Byte::nack) {
                log().info(QStringLiteral("Sync successful on attempt %1").arg(attempt));
                co_return;
            }
            lastError = QStringLiteral("Unknown response: 0x%1").arg(hexByte(byte));
        } catch (const Stm32PortLostError &) {
            throw; // a port that is gone answers no further attempt
        } catch (const std::exception &e) {
            lastError = services::errorText(e);
            log().warning(QStringLiteral("Sync attempt %1 failed: %2").arg(attempt).arg(*lastError));
        }
    }
    throw Stm32LoaderError(QStringLiteral("Failed to synchronize with bootloader. Last error: %1")
                               .arg(lastError.value_or(QStringLiteral("null"))));
}

QCoro::Task<int> Stm32Bootloader::get()
{
    co_await sendCommand(Stm32Command::get);
    const int count = static_cast<std::uint8_t>((co_await receive(1, m_timeouts.read))[0]);
    const int version = static_cast<std::uint8_t>((co_await receive(1, m_timeouts.read))[0]);
    log().info(QStringLiteral("Bootloader version: 0x%1").arg(hexByte(static_cast<std::uint8_t>(version))));
    const QByteArray commands = co_await receive(count, m_timeouts.read);
    if (commands.contains(static_cast<char>(Stm32Command::extendedErase)))
        m_extendedErase = true;
    co_await waitForAck();
    co_return version;
}

QCoro::Task<int> Stm32Bootloader::getId()
{
    co_await sendCommand(Stm32Command::getId);
    const int count = static_cast<std::uint8_t>((co_await receive(1, m_timeouts.read))[0]);
    const QByteArray idBytes = co_await receive(count + 1, m_timeouts.read);
    co_await waitForAck();
    if (idBytes.size() < 2)
        co_return 0;
    int id = 0;
    for (char byte : idBytes)
        id = (id << 8) | static_cast<std::uint8_t>(byte);
    log().info(QStringLiteral("Device ID: 0x%1 (%2)").arg(id, 0, 16).arg(stm32DeviceName(id)));
    co_return id;
}

QCoro::Task<> Stm32Bootloader::eraseAll()
{
    if (m_extendedErase) {
        co_await sendCommand(Stm32Command::extendedErase);
        log().info(QStringLiteral("Extended Global Erase"));
        send(QByteArray("\xFF\xFF\x00", 3));
        // A mass erase of a large flash takes tens of seconds before the single answer byte.
        const auto byte = static_cast<std::uint8_t>((co_await receive(1, m_timeouts.extendedErase))[0]);
        if (byte == Stm32Byte::ack)
            co_return;
        if (byte == Stm32Byte::nack)
            throw Stm32LoaderError(QStringLiteral("NACK"));
        throw Stm32LoaderError(QStringLiteral("Unknown response: %1").arg(byte));
    }
    co_await sendCommand(Stm32Command::erase);
    log().info(QStringLiteral("Global Erase"));
    send(QByteArray("\xFF\x00", 2));
    co_await waitForAck();
}

QCoro::Task<> Stm32Bootloader::writeMemory(std::uint32_t address, QByteArray data)
{
    if (data.isEmpty())
        co_return;
    if (data.size() > kBlockLimit)
        throw Stm32LoaderError(QStringLiteral("Can not write more than %1 bytes at once.").arg(kBlockLimit));
    co_await sendCommand(Stm32Command::writeMemory);
    co_await sendAddress(address);
    while (data.size() % 4 != 0)
        data.append(static_cast<char>(0xFF));
    const auto lengthByte = static_cast<std::uint8_t>(data.size() - 1);
    std::uint8_t checksum = lengthByte;
    for (char byte : std::as_const(data))
        checksum ^= static_cast<std::uint8_t>(byte);
    // One write for length, data and checksum: the same bytes on the wire, and the bootloader
    // (or a simulator on a busy machine) wakes once per block instead of three times.
    QByteArray frame;
    frame.reserve(data.size() + 2);
    frame.append(static_cast<char>(lengthByte));
    frame.append(data);
    frame.append(static_cast<char>(checksum));
    send(frame);
    co_await waitForAck();
}

QCoro::Task<QByteArray> Stm32Bootloader::readMemory(std::uint32_t address, int count)
{
    if (count > kBlockLimit)
        throw Stm32LoaderError(QStringLiteral("Can not read more than %1 bytes at once.").arg(kBlockLimit));
    if (count <= 0)
        co_return QByteArray();
    // The answer is awaited as it arrives, so no pause is needed before reading it.
    co_await sendCommand(Stm32Command::readMemory);
    co_await sendAddress(address);
    const auto lengthByte = static_cast<std::uint8_t>(count - 1);
    const char bytes[2] = {static_cast<char>(lengthByte), static_cast<char>(lengthByte ^ 0xFF)};
    send(QByteArray(bytes, 2));
    co_await waitForAck();
    co_await Arrival{this, count, m_timeouts.read};
    co_return take(count);
}

QCoro::Task<> Stm32Bootloader::go(std::uint32_t address)
{
    log().info(QStringLiteral("Jump to Address: 0x%1").arg(address, 0, 16));
    co_await sendCommand(Stm32Command::go);
    co_await sendAddress(address);
}

} // namespace hv::flashing
