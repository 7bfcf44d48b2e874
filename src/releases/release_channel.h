#pragma once

#include <QString>

#include <optional>

namespace hv::releases {

// The channel a release is published on ("channel" in releases.json).
enum class ReleaseChannel { release, patch, beta, internal };

// The category under which a release is offered and selected, in the selector's order.
enum class ReleaseCategory { release, beta, patch, internal };

// The channel named by the text, compared without regard to case; none for any other text.
std::optional<ReleaseChannel> channelFromText(const QString &text);
// "release", "patch", "beta", "internal".
QString channelName(ReleaseChannel channel);
// A release without a channel is offered as a release-channel release.
ReleaseCategory categoryOf(std::optional<ReleaseChannel> channel);

} // namespace hv::releases
