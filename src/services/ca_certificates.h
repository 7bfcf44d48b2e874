#pragma once

#include <QString>
#include <QtGlobal>

namespace hv::services {

// The largest CA file accepted: a bundle of some hundred certificates.
inline constexpr qint64 kLargestCaFileSize = 4LL * 1024 * 1024;

// Adds the PEM certificates of the file named by HALVORINE_CA_FILE to the CAs every TLS
// connection of the process trusts (on top of the system's). Does nothing when the variable is
// unset or empty; throws hv::Error when the file is not a regular file, is larger than
// kLargestCaFileSize, cannot be read or holds no certificate.
// Returns how many certificates were added.
int installExtraCaCertificates();

// The same for a given file.
int installExtraCaCertificates(const QString &pemFile);

} // namespace hv::services
