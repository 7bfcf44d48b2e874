#pragma once

#include "releases/release_entry.h"

#include <QList>
#include <QSet>
#include <QString>

namespace hv::releases {

// The catalogue's lists over a release list; pure functions of their inputs.
namespace releaseLists {

// Dated releases first, newest first, then undated ones; equal dates keep file order.
QList<ReleaseEntry> sortedByDate(QList<ReleaseEntry> releases);

// Release-channel releases (and those without a channel), sorted by date; the first is "latest".
QList<ReleaseEntry> releaseCategory(const QList<ReleaseEntry> &releases);
// Every release, sorted by date.
QList<ReleaseEntry> all(const QList<ReleaseEntry> &releases);
// Beta releases in file order.
QList<ReleaseEntry> beta(const QList<ReleaseEntry> &releases);
// Patch releases in file order: all of them in internal mode, else only the unlocked ones.
QList<ReleaseEntry> patches(const QList<ReleaseEntry> &releases, const QSet<QString> &unlockedPackageKeys, bool internalMode);
// Internal releases in file order; offered only in internal mode (empty otherwise).
QList<ReleaseEntry> internal(const QList<ReleaseEntry> &releases, bool internalMode);

// The release chosen when the list is loaded: the latest release-channel one, else the newest
// of all; none for an empty list.
std::optional<ReleaseEntry> defaultRelease(const QList<ReleaseEntry> &releases);

} // namespace releaseLists

} // namespace hv::releases
