#include "cli/release_address_check.h"

#include "releases/release_storage.h"
#include "services/console_output.h"
#include "services/error.h"

namespace hv::cli {

std::optional<QString> unusableReleaseAddress()
{
    try {
        (void)releases::releaseStorageUrl();
        return std::nullopt;
    } catch (const std::exception &) {
        const QString given = qEnvironmentVariable("HALVORINE_RELEASE_URL");
        if (given.isEmpty())
            return QStringLiteral("the release storage address this tool was built with is not an https:// or file:// address.");
        return QStringLiteral("HALVORINE_RELEASE_URL must be an https:// or file:// address; it is \"%1\".")
            .arg(services::terminalText(given.left(200)));
    }
}

} // namespace hv::cli
