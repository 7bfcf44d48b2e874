#pragma once

#include <QString>

namespace hv::devsim {

// Name of a system action code as the modules know it ("powerOff"), or "unknown".
QString sysActionName(int code);

} // namespace hv::devsim
