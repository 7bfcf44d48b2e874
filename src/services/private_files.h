#pragma once

#include <QString>

class QFileDevice;

namespace hv::services {

// The user's own files (logs, exported logs, settings, the firmware cache) are readable by the
// user alone, whatever the umask: files 0600, folders 0700. On Windows, where the folders are
// already per-user, these do nothing.

// Makes the folder (with any missing parents, made as the system does) and gives the folder
// itself mode 0700. False when it cannot be made.
bool makePrivateFolder(const QString &path);

// Gives an open file (a QFile or a QSaveFile's new file) mode 0600. False when that fails.
bool makePrivate(QFileDevice &file);

// Gives the file at `path`, when it exists, mode 0600; creates it empty with that mode when
// `create` and it does not. False on failure.
bool makePrivateFile(const QString &path, bool create = false);

} // namespace hv::services
