/*
 * Collects a module image block by block and releases it only when the whole-image checksum
 * matches. An accepted start sets the device and length and empties the buffer, each accepted
 * write appends its data and advances the block count, and finish trims the buffer to the
 * announced length before comparing CRCs. Writes and finish are refused until a start has been
 * accepted. Multi-byte fields are little-endian.
 */
#include "devsim/can_flash_receiver.h"

#include <QtEndian>

namespace hv::devsim {

std::uint32_t CanFlashReceiver::crc32(const QByteArray &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // Where char is signed, the cast keeps a byte of 0x80 or more from sign-extending into the
        // upper 24 bits of the register.
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

CanFlashReceiver::Result CanFlashReceiver::start(const QByteArray &payload)
{
    if (payload.size() != 5)
        return {false, QStringLiteral("start with %1 bytes").arg(payload.size()), std::nullopt, 0};
    const int device = static_cast<std::uint8_t>(payload[0]);
    if (!m_knownDevice(device))
        return {false, QStringLiteral("start for device %1: no such module").arg(device), std::nullopt, device};
    // State changes only after both checks, so a refused start leaves a running flash as it was,
    // while an accepted one discards it.
    m_active = true;
    m_device = device;
    m_length = qFromLittleEndian<quint32>(payload.constData() + 1);
    m_blocks = 0;
    m_data.clear();
    return {true, QStringLiteral("start device=%1 length=%2").arg(device).arg(m_length), std::nullopt, device};
}

CanFlashReceiver::Result CanFlashReceiver::write(const QByteArray &payload)
{
    if (!m_active)
        return {false, QStringLiteral("write without start"), std::nullopt, 0};
    if (payload.size() < 10)
        return {false, QStringLiteral("write with %1 bytes").arg(payload.size()), std::nullopt, m_device};
    const int device = static_cast<std::uint8_t>(payload[0]);
    const int sequence = static_cast<std::uint8_t>(payload[1]);
    const auto offset = qFromLittleEndian<quint32>(payload.constData() + 2);
    const auto crc = qFromLittleEndian<quint32>(payload.constData() + 6);
    const QByteArray data = payload.mid(10);
    QString problem;
    // The first mismatch decides the answer, and a refusal changes no state, so the block can be
    // sent again. The sequence is the block count in one byte: after 256 accepted blocks it is 0
    // again, and the offset tells the rounds apart.
    if (device != m_device)
        problem = QStringLiteral("device %1, flashing %2").arg(device).arg(m_device);
    else if (sequence != m_blocks % 256)
        problem = QStringLiteral("sequence %1, expected %2").arg(sequence).arg(m_blocks % 256);
    else if (offset != static_cast<quint32>(m_data.size()))
        problem = QStringLiteral("offset %1, expected %2").arg(offset).arg(m_data.size());
    else if (data.size() < 4 || data.size() > 128 || data.size() % 4 != 0)
        problem = QStringLiteral("block of %1 bytes").arg(data.size());
    else if (crc32(data) != crc)
        problem = QStringLiteral("block CRC 0x%1, computed 0x%2").arg(crc, 8, 16, QLatin1Char('0')).arg(crc32(data), 8, 16, QLatin1Char('0'));
    if (!problem.isEmpty())
        return {false, QStringLiteral("write %1 refused: %2").arg(m_blocks).arg(problem), std::nullopt, m_device};
    m_data.append(data);
    ++m_blocks;
    return {true, QStringLiteral("write seq=%1 offset=%2 len=%3").arg(sequence).arg(offset).arg(data.size()), std::nullopt, m_device};
}

CanFlashReceiver::Result CanFlashReceiver::finish(const QByteArray &payload)
{
    if (!m_active || payload.size() != 5)
        return {false, QStringLiteral("finish without start or with %1 bytes").arg(payload.size()), std::nullopt, 0};
    const int device = static_cast<std::uint8_t>(payload[0]);
    const auto crc = qFromLittleEndian<quint32>(payload.constData() + 1);
    // Cleared before the checks below: a finish of the right size ends the flash even when it is
    // refused, and a new start is needed.
    m_active = false;
    if (device != m_device)
        return {false, QStringLiteral("finish for device %1, flashing %2").arg(device).arg(m_device), std::nullopt, m_device};
    if (static_cast<quint32>(m_data.size()) < m_length)
        return {false, QStringLiteral("finish after %1 of %2 bytes").arg(m_data.size()).arg(m_length), std::nullopt, device};
    // Blocks come in multiples of 4 bytes, so an image of 10 bytes arrives as 12; the 2 extra are
    // cut before the CRC is taken.
    const QByteArray image = m_data.left(m_length);
    if (crc32(image) != crc)
        return {false, QStringLiteral("finish CRC 0x%1, image 0x%2").arg(crc, 8, 16, QLatin1Char('0')).arg(crc32(image), 8, 16, QLatin1Char('0')),
                std::nullopt, device};
    return {true, QStringLiteral("finish device=%1 crc=0x%2 bytes=%3").arg(device).arg(crc, 8, 16, QLatin1Char('0')).arg(image.size()),
            image, device};
}

} // namespace hv::devsim
