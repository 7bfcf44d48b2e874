/*
 * Filters and orders a list of releases and picks the one to start with. The functions work on
 * copies and leave the caller's list as it was. Both default pickers build on releaseCategory(),
 * so what counts as latest depends on the comparison in sortedByDate().
 */
#include "releases/release_lists.h"

#include "releases/release_date.h"

#include <algorithm>

namespace hv::releases::releaseLists {

namespace {
QList<ReleaseEntry> onChannel(const QList<ReleaseEntry> &releases, ReleaseChannel channel)
{
    QList<ReleaseEntry> result;
    for (const ReleaseEntry &r : releases) {
        if (r.channel == channel)
            result << r;
    }
    return result;
}
} // namespace

QList<ReleaseEntry> sortedByDate(QList<ReleaseEntry> releases)
{
    // A date that does not parse counts as undated. Two undated entries compare as equal, which
    // the sort needs for a consistent order: undated A, 2 January B, undated C, 1 March D comes
    // out as D, B, A, C.
    std::stable_sort(releases.begin(), releases.end(), [](const ReleaseEntry &a, const ReleaseEntry &b) {
        const std::optional<QDate> da = parseReleaseDate(a.releaseDate), db = parseReleaseDate(b.releaseDate);
        if (da && db)
            return *da > *db;
        return da.has_value() && !db.has_value();
    });
    return releases;
}

QList<ReleaseEntry> releaseCategory(const QList<ReleaseEntry> &releases)
{
    QList<ReleaseEntry> result;
    for (const ReleaseEntry &r : releases) {
        if (categoryOf(r.channel) == ReleaseCategory::release)
            result << r;
    }
    return sortedByDate(result);
}

QList<ReleaseEntry> all(const QList<ReleaseEntry> &releases)
{
    return sortedByDate(releases);
}

QList<ReleaseEntry> beta(const QList<ReleaseEntry> &releases)
{
    return onChannel(releases, ReleaseChannel::beta);
}

QList<ReleaseEntry> patches(const QList<ReleaseEntry> &releases, const QSet<QString> &unlockedPackageKeys, bool internalMode)
{
    QList<ReleaseEntry> result;
    for (const ReleaseEntry &r : onChannel(releases, ReleaseChannel::patch)) {
        if (internalMode || unlockedPackageKeys.contains(r.packageKey))
            result << r;
    }
    return result;
}

QList<ReleaseEntry> internal(const QList<ReleaseEntry> &releases, bool internalMode)
{
    return internalMode ? onChannel(releases, ReleaseChannel::internal) : QList<ReleaseEntry>();
}

std::optional<ReleaseEntry> defaultRelease(const QList<ReleaseEntry> &releases)
{
    const QList<ReleaseEntry> latest = releaseCategory(releases);
    if (!latest.isEmpty())
        return latest.first();
    const QList<ReleaseEntry> everything = all(releases);
    if (!everything.isEmpty())
        return everything.first();
    return std::nullopt;
}

std::optional<ReleaseEntry> installableDefault(const QList<ReleaseEntry> &releases)
{
    // The list is already newest first, so the first live entry is the answer. If the newest is
    // not live, the next live one is taken; there is no fallback to other channels as in
    // defaultRelease().
    for (const ReleaseEntry &r : releaseCategory(releases))
        if (r.live)
            return r;
    return std::nullopt;
}

} // namespace hv::releases::releaseLists
