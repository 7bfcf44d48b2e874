/*
 * Turns addresses and bytes into Intel HEX record text with length and checksum filled in, so that
 * a test can state a file as a list of records and damage a single one on purpose.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>

// Builds single Intel HEX records as text, including broken ones, for reader tests.
inline QString hexRecord(int type, int address, const QByteArray &data, int checksumDelta = 0)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    // Only the low 16 bits of the address are written, so 0x10000 becomes 0000.
    bytes.append(char(address >> 8));
    bytes.append(char(address));
    bytes.append(char(type));
    bytes.append(data);
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    // A valid record sums to zero modulo 256: the bytes 00 00 00 01 need FF. A non-zero
    // checksumDelta breaks exactly this.
    bytes.append(char(quint8(-sum) + checksumDelta));
    return QStringLiteral(":") + QString::fromLatin1(bytes.toHex().toUpper());
}

inline QString hexData(int address, const QByteArray &data) { return hexRecord(0, address, data); }
// Padding to four digits gives two data bytes: 0x800 becomes "0800", then 08 00.
inline QString hexLinear(int upper) { return hexRecord(4, 0, QByteArray::fromHex(QByteArray::number(upper, 16).rightJustified(4, '0'))); }
inline QString hexSegmentBase(int segment) { return hexRecord(2, 0, QByteArray::fromHex(QByteArray::number(segment, 16).rightJustified(4, '0'))); }
inline QString hexEnd() { return QStringLiteral(":00000001FF"); }

// Records as one text, a line each.
inline QString hexLines(std::initializer_list<QString> records)
{
    QString text;
    for (const QString &r : records)
        text += r + QLatin1Char('\n');
    return text;
}

// `n` bytes counting up from `first`.
inline QByteArray countingBytes(int n, int first = 0)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(first + i));
    return b;
}
