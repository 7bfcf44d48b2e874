/*
 * Plays the device end of the STM32 serial bootloader protocol over an in-memory flash and RAM.
 * feed() pushes received bytes through a state machine that survives between calls, so a request
 * may arrive split at any point. A command pair goes to onCommand(), which picks the next state;
 * the address and data steps then gather bytes in m_pending until the finish methods can check
 * them and answer ACK or NACK. These handlers put m_state back to command before they check
 * anything, so a refused step leaves the emulator ready for a new command. After a go command, or
 * a silent erase, nothing is answered until reset().
 */
#include "devsim/stm32_bootloader_emulator.h"

#include <QList>
#include <QStringList>
#include <QtEndian>

namespace hv::devsim {

namespace {

constexpr char kAck = 0x79;
constexpr char kNack = 0x1F;

enum Command : std::uint8_t {
    kGet = 0x00,
    kGetVersion = 0x01,
    kGetId = 0x02,
    kRead = 0x11,
    kGo = 0x21,
    kWrite = 0x31,
    kErase = 0x43,
    kExtendedErase = 0x44,
};

// Serves as the protocol's checksum: a request is accepted when the XOR of the bytes before the
// last equals the last. Address bytes 08 00 01 00 need 0x09.
std::uint8_t xorOf(const QByteArray &bytes, qsizetype from, qsizetype count)
{
    std::uint8_t sum = 0;
    for (qsizetype i = from; i < from + count; ++i)
        sum ^= static_cast<std::uint8_t>(bytes[i]);
    return sum;
}

// STM32F405 sectors: four of 16 KiB, one of 64 KiB, seven of 128 KiB.
std::pair<std::uint32_t, std::uint32_t> sectorSpan(int sector)
{
    // Sector 3 starts at 3 * 0x4000 = 0xC000 and ends at 0x10000, where sector 4 begins.
    if (sector < 4)
        return {sector * 0x4000u, 0x4000u};
    if (sector == 4)
        return {0x10000u, 0x10000u};
    // Sector 5 starts at 0x20000; sector 11 starts at 0xE0000 and ends at 0x100000, exactly
    // kFlashSize.
    return {0x20000u + (sector - 5) * 0x20000u, 0x20000u};
}

constexpr int kSectors = 12;

} // namespace

Stm32BootloaderEmulator::Stm32BootloaderEmulator(bool extendedErase, BootloaderFaults faults)
    : m_extendedErase(extendedErase), m_faults(faults), m_flash(kFlashSize, '\xFF'), m_ram(kRamSize, '\0')
{
}

void Stm32BootloaderEmulator::event(const QString &text)
{
    // Calling an empty std::function throws, so an unset callback is skipped.
    if (onEvent)
        onEvent(text);
}

// The write counter is left alone, so nackWriteAt keeps counting across resets. Clearing m_pending
// drops a half-received request that would otherwise be taken as the start of the next one.
void Stm32BootloaderEmulator::reset()
{
    m_state = State::waitSync;
    m_pending.clear();
}

// Translates a device address to a pointer into the flash or RAM buffer, or null when the range
// doesn't lie wholly inside one of them.
char *Stm32BootloaderEmulator::memory(std::uint32_t address, std::uint32_t length)
{
    // The length is compared with the room left rather than added to the address, so no sum can
    // wrap in 32 bits. At offset 0xFFF80, 128 bytes are left and a request for 256 fails.
    if (address >= kFlashBase && address - kFlashBase <= kFlashSize && length <= kFlashSize - (address - kFlashBase))
        return m_flash.data() + (address - kFlashBase);
    if (address >= kRamBase && address - kRamBase <= kRamSize && length <= kRamSize - (address - kRamBase))
        return m_ram.data() + (address - kRamBase);
    return nullptr;
}

QByteArray Stm32BootloaderEmulator::feed(const QByteArray &bytes)
{
    QByteArray out;
    for (const char byte : bytes) {
        // States that collect nothing are handled before the byte is stored; their continue moves
        // on to the next received byte, so m_pending stays empty until the sync.
        switch (m_state) {
        case State::silent:
        case State::jumped:
            continue;
        case State::waitSync:
            if (static_cast<std::uint8_t>(byte) == 0x7F) {
                event(QStringLiteral("sync"));
                out.append(kAck);
                m_state = State::command;
            }
            continue;
        default:
            break;
        }
        m_pending.append(byte);
        switch (m_state) {
        case State::command:
            // A tool that synchronises again gets NACK: 0x7F is no command.
            if (m_pending.size() == 1 && static_cast<std::uint8_t>(byte) == 0x7F) {
                // Without this the stray 0x7F would stay as the first half of a command pair and
                // shift every later byte by one.
                m_pending.clear();
                out.append(kNack);
            } else if (m_pending.size() == 2) {
                const auto code = static_cast<std::uint8_t>(m_pending[0]);
                const auto complement = static_cast<std::uint8_t>(m_pending[1]);
                m_pending.clear();
                out.append(onCommand(code, complement));
            }
            break;
        case State::address:
            // Four big-endian address bytes and their checksum.
            if (m_pending.size() == 5)
                out.append(onAddress());
            break;
        case State::writeLength:
            // The length byte holds the data count minus one and stays in m_pending because the
            // checksum covers it. 0xFF means 256 data bytes, so 258 bytes in total.
            m_expect = static_cast<std::uint8_t>(m_pending[0]) + 1 + 2; // length, data, checksum
            m_state = State::writeData;
            break;
        case State::writeData:
            if (m_pending.size() == m_expect)
                out.append(finishWrite());
            break;
        case State::readLength:
            if (m_pending.size() == 2)
                out.append(finishRead());
            break;
        case State::eraseCount:
            // 0xFF asks for a global erase and is followed by one more byte. Any other value is
            // the page count minus one: 2 means three pages, so 5 bytes with count and checksum.
            if (static_cast<std::uint8_t>(m_pending[0]) == 0xFF) {
                m_expect = 2;
            } else {
                m_expect = 1 + static_cast<std::uint8_t>(m_pending[0]) + 1 + 1;
            }
            m_state = State::erasePages;
            if (m_pending.size() == m_expect)
                out.append(finishErase(false));
            break;
        case State::erasePages:
            if (m_pending.size() == m_expect)
                out.append(finishErase(false));
            break;
        case State::extEraseCount:
            if (m_pending.size() == 2) {
                const int n = qFromBigEndian<quint16>(m_pending.constData());
                // Codes from 0xFFF0 up carry no page list, just a checksum. Otherwise the count is
                // again one less than the number of two-byte pages: n = 1 gives 2 + 4 + 1 = 7
                // bytes.
                m_expect = n >= 0xFFF0 ? 3 : 2 + 2 * (n + 1) + 1;
                m_state = State::extErasePages;
            }
            break;
        case State::extErasePages:
            if (m_pending.size() == m_expect)
                out.append(finishErase(true));
            break;
        default:
            break;
        }
    }
    return out;
}

QByteArray Stm32BootloaderEmulator::onCommand(std::uint8_t code, std::uint8_t complement)
{
    // The second byte must be the bitwise complement of the first, as in 0x31 0xCE. The state is
    // still command, so the tool can simply send another pair.
    if ((code ^ complement) != 0xFF) {
        event(QStringLiteral("bad command bytes %1 %2").arg(code, 2, 16, QLatin1Char('0')).arg(complement, 2, 16, QLatin1Char('0')));
        return QByteArray(1, kNack);
    }
    m_command = code;
    QByteArray out(1, kAck);
    switch (code) {
    case kGet: {
        const char eraseCode = m_extendedErase ? kExtendedErase : kErase;
        const char list[] = {kGet, kGetVersion, kGetId, kRead, kGo, kWrite, eraseCode};
        // The protocol sends the number of following bytes minus one, not counting the final ACK.
        // The version and seven codes make eight, so the list size of 7 is already the right
        // value.
        out.append(static_cast<char>(sizeof list));
        out.append(static_cast<char>(kVersion));
        out.append(list, sizeof list);
        out.append(kAck);
        event(QStringLiteral("get"));
        return out;
    }
    case kGetVersion:
        out.append(static_cast<char>(kVersion));
        out.append(2, '\0'); // option bytes: no read protection
        out.append(kAck);
        return out;
    case kGetId:
        // Again a count minus one: two id bytes follow, 0x04 and 0x13.
        out.append('\x01');
        out.append(static_cast<char>(kProductId >> 8));
        out.append(static_cast<char>(kProductId & 0xFF));
        out.append(kAck);
        event(QStringLiteral("getId"));
        return out;
    case kRead:
    case kGo:
    case kWrite:
        // The three commands share the address step; onAddress() tells them apart by m_command.
        m_state = State::address;
        return out;
    case kErase:
    case kExtendedErase:
        // Only the erase command that the get answer lists is accepted; the other one ends in the
        // NACK below.
        if ((code == kExtendedErase) != m_extendedErase)
            break;
        m_state = code == kErase ? State::eraseCount : State::extEraseCount;
        return out;
    default:
        break;
    }
    event(QStringLiteral("unsupported command 0x%1").arg(code, 2, 16, QLatin1Char('0')));
    return QByteArray(1, kNack);
}

QByteArray Stm32BootloaderEmulator::onAddress()
{
    const QByteArray bytes = m_pending;
    m_pending.clear();
    m_state = State::command;
    // One byte is enough to test where the range starts. Its length isn't known yet, so
    // finishWrite() and finishRead() check the full range.
    if (xorOf(bytes, 0, 4) != static_cast<std::uint8_t>(bytes[4]) || !memory(qFromBigEndian<quint32>(bytes.constData()), 1)) {
        event(QStringLiteral("bad address %1").arg(QString::fromLatin1(bytes.toHex(' '))));
        return QByteArray(1, kNack);
    }
    m_address = qFromBigEndian<quint32>(bytes.constData());
    switch (m_command) {
    case kGo:
        event(QStringLiteral("go 0x%1").arg(m_address, 8, 16, QLatin1Char('0')));
        // Set before the callback, so that a reset() made from onGo is not overwritten. The
        // callback runs before the caller of feed() has the ACK in hand.
        m_state = State::jumped;
        if (onGo)
            onGo(m_address);
        return QByteArray(1, kAck);
    case kWrite:
        m_state = State::writeLength;
        return QByteArray(1, kAck);
    case kRead:
        m_state = State::readLength;
        return QByteArray(1, kAck);
    default:
        return QByteArray(1, kNack);
    }
}

QByteArray Stm32BootloaderEmulator::finishWrite()
{
    const QByteArray bytes = m_pending;
    m_pending.clear();
    m_state = State::command;
    const int n = static_cast<std::uint8_t>(bytes[0]) + 1;
    // Counted before any check, so writes refused for checksum or range also move the count
    // towards nackWriteAt.
    const int write = ++m_writes;
    if (xorOf(bytes, 0, n + 1) != static_cast<std::uint8_t>(bytes[n + 1])) {
        event(QStringLiteral("write %1: bad checksum").arg(write));
        return QByteArray(1, kNack);
    }
    char *target = memory(m_address, static_cast<std::uint32_t>(n));
    // A block must fit in one memory and hold a multiple of four bytes; nothing is stored
    // otherwise.
    if (!target || n % 4 != 0) {
        event(QStringLiteral("write %1: refused 0x%2 %3").arg(write).arg(m_address, 8, 16, QLatin1Char('0')).arg(n));
        return QByteArray(1, kNack);
    }
    if (write == m_faults.nackWriteAt) {
        event(QStringLiteral("write %1: NACK (fault)").arg(write));
        return QByteArray(1, kNack);
    }
    const bool flash = m_address >= kFlashBase && m_address < kFlashBase + kFlashSize;
    // Flash bits can only go from 1 to 0 without an erase: 0x5A written over 0xFF gives 0x5A, but
    // 0xA5 over that gives 0x00. RAM is simply overwritten.
    for (int i = 0; i < n; ++i)
        target[i] = flash ? static_cast<char>(target[i] & bytes[1 + i]) : bytes[1 + i];
    // Grows only, and an erase doesn't lower it. Writing 256 bytes at 0x08000100 moves it to at
    // least 512.
    if (flash)
        m_writtenEnd = std::max<qsizetype>(m_writtenEnd, m_address - kFlashBase + n);
    event(QStringLiteral("write 0x%1 %2").arg(m_address, 8, 16, QLatin1Char('0')).arg(n));
    return QByteArray(1, kAck);
}

QByteArray Stm32BootloaderEmulator::finishRead()
{
    const auto n = static_cast<std::uint8_t>(m_pending[0]);
    const auto complement = static_cast<std::uint8_t>(m_pending[1]);
    m_pending.clear();
    m_state = State::command;
    // The length byte is the count minus one, so 0xFF reads 256 bytes.
    const char *source = memory(m_address, n + 1u);
    if ((n ^ complement) != 0xFF || !source)
        return QByteArray(1, kNack);
    QByteArray out(1, kAck);
    out.append(source, n + 1);
    const qint64 at = m_faults.readBackDiffersAt;
    if (at >= 0 && m_address >= kFlashBase) {
        // The fault alters the answer, not the memory. With the fault at offset 300 and a read
        // from 0x08000100, index is 44, and out[45] is flipped because out[0] is the ACK.
        const qint64 index = at - (m_address - kFlashBase);
        if (index >= 0 && index <= n)
            out[1 + index] = static_cast<char>(~out[1 + index]);
    }
    return out;
}

bool Stm32BootloaderEmulator::erasePage(int page)
{
    if (page < 0 || page >= kSectors)
        return false;
    const auto [offset, size] = sectorSpan(page);
    // The replacement has the same length, so m_flash keeps the size that memory() takes for
    // granted.
    m_flash.replace(offset, size, QByteArray(size, '\xFF'));
    return true;
}

QByteArray Stm32BootloaderEmulator::finishErase(bool extended)
{
    const QByteArray bytes = m_pending;
    m_pending.clear();
    m_state = State::command;
    // An extended mass erase FF FF 00 passes here, since FF XOR FF is 00.
    if (xorOf(bytes, 0, bytes.size() - 1) != static_cast<std::uint8_t>(bytes.back())) {
        // The global erase of the standard command is 0xFF 0x00: the checksum of one byte 0xFF is its complement.
        if (!(extended == false && bytes.size() == 2 && bytes[0] == '\xFF' && bytes[1] == '\0')) {
            event(QStringLiteral("erase: bad checksum"));
            return QByteArray(1, kNack);
        }
    }
    bool mass = false;
    QList<int> pages;
    if (extended) {
        const int n = qFromBigEndian<quint16>(bytes.constData());
        mass = n >= 0xFFF0;
        for (int i = 0; !mass && i <= n; ++i)
            pages.append(qFromBigEndian<quint16>(bytes.constData() + 2 + 2 * i));
    } else {
        mass = bytes[0] == '\xFF';
        for (int i = 0; !mass && i <= static_cast<std::uint8_t>(bytes[0]); ++i)
            pages.append(static_cast<std::uint8_t>(bytes[1 + i]));
    }
    // Reached only by a request with a good checksum, and before anything is erased, so the flash
    // keeps its contents.
    if (m_faults.silentAfterErase) {
        event(QStringLiteral("erase: silent (fault)"));
        m_state = State::silent;
        return {};
    }
    if (mass) {
        m_flash.fill('\xFF');
        event(QStringLiteral("erase mass"));
        return QByteArray(1, kAck);
    }
    QStringList names;
    // Pages are erased in list order and the first unknown one stops the run: for 1, 12 the answer
    // is NACK, yet page 1 is already blank.
    for (int page : std::as_const(pages)) {
        if (!erasePage(page)) {
            event(QStringLiteral("erase: no page %1").arg(page));
            return QByteArray(1, kNack);
        }
        names << QString::number(page);
    }
    event(QStringLiteral("erase pages %1").arg(names.join(',')));
    return QByteArray(1, kAck);
}

} // namespace hv::devsim
