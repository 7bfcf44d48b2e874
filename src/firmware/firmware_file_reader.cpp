#include "firmware/firmware_file_reader.h"

#include "firmware/firmware_file_loader.h"

#include <QFileInfo>

#include <cerrno>

namespace hv::firmware {

namespace {
// Reading in pieces keeps a file that reports no size from being taken whole, and keeps each
// turn of the event loop short (a piece of HEX text takes about a millisecond to parse).
constexpr qint64 kReadPiece = 256 * 1024;
} // namespace

FirmwareFileReader::FirmwareFileReader(QString path) : m_path(std::move(path)), m_file(m_path)
{
    const QString name = m_path.toLower();
    const bool isBin = name.endsWith(QLatin1String(".bin"));
    const bool isHex = name.endsWith(QLatin1String(".hex"));
    if (!isBin && !isHex)
        throw UnsupportedFirmwareFormatError(QStringLiteral("Unsupported file format: %1").arg(m_path));
    // Qt's own words for a directory ("file to open is a directory") are not the system's.
    if (QFileInfo(m_path).isDir()) {
        const QString reason = qt_error_string(EISDIR);
        throw UnreadableFirmwareFileError(QStringLiteral("Unable to open %1: %2").arg(m_path, reason), reason);
    }
    if (!m_file.open(QIODevice::ReadOnly))
        throw UnreadableFirmwareFileError(QStringLiteral("Unable to open %1: %2").arg(m_path, m_file.errorString()),
                                          m_file.errorString());
    // The HEX reader stores at most the largest image itself.
    if (isHex)
        m_hex.emplace(m_file.size());
    // Device files and pipes report size 0, so the reads are capped as well.
    else if (m_file.size() > kLargestImageSize)
        throw FirmwareFileTooLargeError(m_path, m_file.size(), kLargestImageSize);
}

bool FirmwareFileReader::readPiece()
{
    if (m_done)
        return false;
    const QByteArray piece = m_file.read(kReadPiece);
    if (m_file.error() != QFileDevice::NoError) {
        const QString reason = m_file.errorString();
        m_done = true;
        if (m_hex)
            throw FirmwareFileError(QStringLiteral("Unable to read HEX text: %1").arg(reason));
        throw UnreadableFirmwareFileError(QStringLiteral("Unable to read %1: %2").arg(m_path, reason), reason);
    }
    if (piece.isEmpty()) {
        m_done = true;
        return false;
    }
    if (m_hex) {
        m_hex->feed(piece);
        m_done = m_hex->finished();
        return !m_done;
    }
    m_bytes += piece;
    if (m_bytes.size() > kLargestImageSize) {
        m_done = true;
        throw FirmwareFileTooLargeError(m_path, -1, kLargestImageSize);
    }
    return true;
}

FirmwareImage FirmwareFileReader::take()
{
    while (readPiece()) {
    }
    m_file.close();
    if (m_hex)
        return m_hex->finish().bytes;
    return std::exchange(m_bytes, FirmwareImage());
}

} // namespace hv::firmware
