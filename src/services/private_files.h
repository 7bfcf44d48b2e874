#pragma once

#include <QString>

class QFileDevice;

namespace hv::services {

// The user's own files (logs, exported logs, settings, reports, the firmware cache) are readable
// by the user alone, whatever the umask: files 0600, folders 0700. They are never reached through
// a symbolic link, never a FIFO or device, and sit in a folder of the user's that no one else may
// write, so another user cannot plant a link or a FIFO there. On Windows, where the folders are
// already per-user, these do nothing (the checks answer "no problem").

// Why `folder` may not hold the user's private files, or empty when it may: reached without a
// symbolic link at its last step, a folder, owned by the user, and writable by no one else; with
// `sharedSticky`, a folder others may write is allowed when its sticky bit keeps them from
// replacing what the user puts there (/tmp), for a file the user named. A missing folder is no
// problem here: opening a file in it fails on its own.
QString folderProblem(const QString &folder, bool sharedSticky = false);

// Makes the folder (missing parents made as the system does), then checks the folder itself as
// folderProblem() does and gives it mode 0700 through a handle, never through a link. Empty on
// success, else why not ("... is a symbolic link").
QString makePrivateFolderChecked(const QString &path);
inline bool makePrivateFolder(const QString &path) { return makePrivateFolderChecked(path).isEmpty(); }

// Opens `path` for writing, created with mode 0600 when missing, without following a symbolic
// link and without blocking on a FIFO; anything but a regular file of the user's is refused
// before a byte changes. `truncate` empties it after those checks; otherwise writes append.
// Returns the open handle, or -1 with the reason in `problem`.
int openPrivateFile(const QString &path, bool truncate, QString *problem);

// Why the existing entry at `path` may not be read or replaced as a private file (a link, a FIFO,
// another user's file), or empty when it may or when there is none. Never blocks.
QString existingFileProblem(const QString &path);

// Gives an open file (a QFile or a QSaveFile's new file) mode 0600. False when that fails.
bool makePrivate(QFileDevice &file);

// Gives the file at `path`, when it exists, mode 0600; creates it empty with that mode when
// `create` and it does not. Never follows a link or blocks on a FIFO. False on failure.
bool makePrivateFile(const QString &path, bool create = false);

} // namespace hv::services
