#pragma once

#include "registry/project_ids.h"

#include <QString>

#include <map>

namespace hv::releases {

// One firmware file of a package: what it is, its version, its name and its SHA-256 digest.
struct ManifestEntry {
    registry::HalvorineProjectIds projectId = registry::HalvorineProjectIds::INVALID_PROJECT;
    QString versionNumber;
    QString fileName;
    QString fileHash;

    bool operator==(const ManifestEntry &) const = default;
};

// A package's firmware files by project id (the last key read wins where several map to one id).
using PackageManifest = std::map<registry::HalvorineProjectIds, ManifestEntry>;

} // namespace hv::releases
