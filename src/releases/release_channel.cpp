/*
 * Maps channels to and from their text and to the category they are offered under. Reading goes
 * through channelName(), so the spellings are kept in one place.
 */
#include "releases/release_channel.h"

namespace hv::releases {

std::optional<ReleaseChannel> channelFromText(const QString &text)
{
    const QString lower = text.toLower();
    // A new channel must be added to this list as well as to the switches below, or its text would
    // be read as none. The names are lower case, hence the lowered text: "Beta" gives beta.
    for (ReleaseChannel c : {ReleaseChannel::release, ReleaseChannel::patch, ReleaseChannel::beta, ReleaseChannel::internal}) {
        if (channelName(c) == lower)
            return c;
    }
    return std::nullopt;
}

QString channelName(ReleaseChannel channel)
{
    switch (channel) {
    case ReleaseChannel::release: return QStringLiteral("release");
    case ReleaseChannel::patch: return QStringLiteral("patch");
    case ReleaseChannel::beta: return QStringLiteral("beta");
    case ReleaseChannel::internal: return QStringLiteral("internal");
    }
    return {};
}

ReleaseCategory categoryOf(std::optional<ReleaseChannel> channel)
{
    if (!channel)
        return ReleaseCategory::release;
    switch (*channel) {
    case ReleaseChannel::release: return ReleaseCategory::release;
    case ReleaseChannel::patch: return ReleaseCategory::patch;
    case ReleaseChannel::beta: return ReleaseCategory::beta;
    case ReleaseChannel::internal: return ReleaseCategory::internal;
    }
    return ReleaseCategory::release;
}

} // namespace hv::releases
