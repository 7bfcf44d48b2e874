#include "cli/commands.h"

#include "cli/console.h"

namespace hv::cli {

QCoro::Task<ExitCode> runReleases(QStringList args)
{
    printErr(QStringLiteral("Error: the releases command is not available yet."));
    co_return ExitCode::usage;
}

} // namespace hv::cli
