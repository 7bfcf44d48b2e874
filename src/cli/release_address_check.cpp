/*
 * Checks the release address before any fetch and returns the sentence to show, or nullopt when
 * there is no objection. Only a local folder is looked up; another accepted address passes without
 * being contacted.
 */
#include "cli/release_address_check.h"

#include "releases/release_storage.h"
#include "services/console_output.h"
#include "services/error.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace hv::cli {

std::optional<QString> unusableReleaseAddress()
{
    try {
        const QUrl url = releases::releaseStorageUrl();
        // A local mirror that is not there fails every fetch alike; say so before anything starts.
        if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir())
            return QStringLiteral("the release folder %1 does not exist or is not a folder.")
                .arg(services::terminalText(QDir::toNativeSeparators(url.toLocalFile()).left(300)));
        return std::nullopt;
    } catch (const std::exception &) {
        // Read only once the address was refused, to tell whose address it was: an unset or empty
        // variable puts the built-in one at fault.
        const QString given = qEnvironmentVariable("HALVORINE_RELEASE_URL");
        if (given.isEmpty())
            return QStringLiteral("the release storage address this tool was built with is not an https:// or file:// address.");
        return QStringLiteral("HALVORINE_RELEASE_URL must be an https:// or file:// address; it is \"%1\".")
            .arg(services::terminalText(given.left(200)));
    }
}

} // namespace hv::cli
