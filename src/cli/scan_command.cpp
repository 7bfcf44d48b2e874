#include "cli/commands.h"

#include "cli/console.h"

namespace hv::cli {

QCoro::Task<int> runScan(QStringList args)
{
    printErr(QStringLiteral("Error: the scan command is not available yet."));
    co_return 2;
}

} // namespace hv::cli
