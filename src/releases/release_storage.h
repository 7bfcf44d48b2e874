#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace hv::releases {

// The root of the release storage: HALVORINE_RELEASE_URL when set, else the build's address;
// always ending in "/". Only https:// and file:// (an offline mirror) are accepted; anything
// else throws ReleaseFormatError, so firmware never arrives over an unauthenticated channel.
QUrl releaseStorageUrl();

// releaseStorageUrl() resolved against "firmware/".
QUrl firmwareRootUrl();

// Throws ReleaseFormatError unless `name` is one plain path segment: not empty, not "." or "..",
// no "/", "\\" or ":" (so not absolute, not a drive), no control characters. Product keys,
// package keys and file names from the server pass through here before they name a folder,
// a file or a URL path.
void requireSingleSegment(const QString &name, const QString &what);

// `base` (ending in "/") followed by the segments, each percent-encoded, joined with "/".
QUrl urlBelow(const QUrl &base, const QStringList &segments);

} // namespace hv::releases
