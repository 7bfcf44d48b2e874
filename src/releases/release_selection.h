#pragma once

#include "releases/package_manifest.h"
#include "releases/release_entry.h"

namespace hv::releases {

// A chosen release with its manifest and the category it was chosen under.
struct ReleaseSelection {
    ReleaseEntry release;
    PackageManifest manifest;
    ReleaseCategory category = ReleaseCategory::release;
};

} // namespace hv::releases
