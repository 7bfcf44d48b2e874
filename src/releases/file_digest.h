#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace hv::releases {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray &bytes);

// SHA-256 of a whole file as 64 lower-case hexadecimal digits, read in large blocks (a 64 MiB
// assets image is never held twice); none when the file cannot be opened or read.
std::optional<QString> sha256HexOfFile(const QString &path);

// SHA-256 of what remains to be read from an open file descriptor (POSIX), in large blocks;
// none on a read error or when more than `limit` bytes come.
std::optional<QString> sha256HexOfHandle(int handle, qint64 limit);

// Whether two digests are equal, ignoring letter case.
bool sameDigest(const QString &a, const QString &b);

} // namespace hv::releases
