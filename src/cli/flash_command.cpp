#include "cli/commands.h"

#include "cli/console.h"

namespace hv::cli {

QCoro::Task<int> runFlash(QStringList args)
{
    printErr(QStringLiteral("Error: the flash command is not available yet."));
    co_return 2;
}

} // namespace hv::cli
