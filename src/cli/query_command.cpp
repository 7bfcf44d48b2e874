#include "cli/commands.h"

#include "cli/console.h"

namespace hv::cli {

QCoro::Task<int> runQuery(QStringList args)
{
    printErr(QStringLiteral("Error: the query command is not available yet."));
    co_return 2;
}

} // namespace hv::cli
