#include "cli/commands.h"

#include "cli/console.h"

namespace hv::cli {

QCoro::Task<int> runReleases(QStringList args)
{
    printErr(QStringLiteral("Error: the releases command is not available yet."));
    co_return 2;
}

} // namespace hv::cli
