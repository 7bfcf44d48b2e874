#pragma once

#include "registry/project_ids.h"
#include "sapi/com_scanner.h"

#include <QCoroTask>
#include <QLatin1StringView>
#include <QString>

#include <optional>

// Turning a port option that may be "auto" into a port name by scanning.
namespace hv::sapi {

// The port option that asks for the port to be found by scanning (command line and desktop alike).
inline const QString kAutoPort = QStringLiteral("auto");

// `portOption` unchanged unless it is "auto"; then the first scanned port, in port order, whose
// project id is one of the target's terminals (none without registration or match). Logs
// "Auto-resolved port {port} ({projectId}) for target {target}" on the logger named `loggerName`
// (one of services::LoggerName).
QCoro::Task<std::optional<QString>> resolvePortForTarget(QString portOption, registry::HalvorineProjectIds target,
                                                        QLatin1StringView loggerName, ScanServices options = {});

// The same for the gimbal control unit (GCU_ID or VLT_GCU_ID); logs
// "Auto-resolved GCU port {port} ({projectId})".
QCoro::Task<std::optional<QString>> resolveGcuPort(QString portOption, QLatin1StringView loggerName,
                                                  ScanServices options = {});

} // namespace hv::sapi
