#pragma once

#include "releases/release_channel.h"

#include <QString>

#include <optional>

namespace hv::releases {

// One published release of a product, as its release list describes it.
struct ReleaseEntry {
    QString name;
    QString version;
    QString packageKey;
    std::optional<ReleaseChannel> channel;
    QString releaseDate;
    QString releaseNotes;
    bool live = false;

    bool operator==(const ReleaseEntry &) const = default;
};

} // namespace hv::releases
