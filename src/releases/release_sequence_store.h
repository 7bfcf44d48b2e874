#pragma once

#include <QString>

#include <optional>

namespace hv::releases {

// The highest sequence accepted so far for each signed document, per storage address and path:
// a file in a private folder of the user's cache (folder 0700, file 0600, never reached through
// a symbolic link), so an older document served later is refused. Not inside the firmware cache,
// which the user may clear. Failures to write throw FirmwareCacheError; an unreadable file reads
// as empty.
class ReleaseSequenceStore {
public:
    explicit ReleaseSequenceStore(QString folder = defaultFolder());

    std::optional<quint64> seen(const QString &storage, const QString &path) const;
    // Records `sequence` unless a higher one is recorded already.
    void remember(const QString &storage, const QString &path, quint64 sequence) const;

    // "release_sequences" in the per-user cache folder.
    static QString defaultFolder();

private:
    QString m_folder;
};

} // namespace hv::releases
