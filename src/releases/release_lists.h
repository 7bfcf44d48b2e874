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

// The release the command line installs when none is named (`update`, the bench): the newest, by
// the same date rule, of those a user may install without naming them: live, on the release
// channel or one this build does not know (read as release). Never a draft, a beta, a patch (even
// an unlocked one) or an internal release: those are installed only when named. None when no
// release qualifies. The desktop keeps defaultRelease(), its user sees and confirms the choice.
std::optional<ReleaseEntry> installableDefault(const QList<ReleaseEntry> &releases);

} // namespace releaseLists

} // namespace hv::releases
