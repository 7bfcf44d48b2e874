#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace hv::services {

// Finds the user's Downloads folder, where exported and decrypted logs go. A seam so tests can
// stand in a folder of their own or none at all.
class DownloadsFolder {
public:
    virtual ~DownloadsFolder() = default;
    // The folder's path (created if missing), or none when the system has no such folder.
    virtual std::optional<QString> path() const;

    static std::shared_ptr<DownloadsFolder> system();
};

} // namespace hv::services
