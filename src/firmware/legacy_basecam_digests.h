#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace hv::firmware {

// SHA-256 digest (lower-case hexadecimal) of a whole image and the version it stands for.
using DigestTable = std::vector<std::pair<QByteArray, QString>>;

// Releases of the Basecam main controller that carry no version marker, known by digest.
const DigestTable &legacyBasecamMcuDigests();

} // namespace hv::firmware
