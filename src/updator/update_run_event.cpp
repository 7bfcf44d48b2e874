/*
 * Maps each stage of a module to the fixed text shown for it.
 */
#include "updator/update_run_event.h"

namespace hv::updator {

QString deviceStageLabel(UpdatorDeviceStage stage)
{
    switch (stage) {
    case UpdatorDeviceStage::queued:
        return QStringLiteral("Queued");
    case UpdatorDeviceStage::waitingForUser:
        return QStringLiteral("Action Required");
    case UpdatorDeviceStage::inProgress:
        return QStringLiteral("Updating");
    case UpdatorDeviceStage::done:
        return QStringLiteral("Done");
    case UpdatorDeviceStage::error:
        return QStringLiteral("Failed");
    case UpdatorDeviceStage::aborted:
        return QStringLiteral("Aborted");
    case UpdatorDeviceStage::disconnected:
        return QStringLiteral("Not updated (disconnected)");
    }
    // Reached only by a value outside the enum, which gives a null string. Without a default case,
    // compilers can warn when a new stage has no label.
    return QString();
}

} // namespace hv::updator
