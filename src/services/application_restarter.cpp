/*
 * Launches a second copy of the running executable, without arguments, before this one quits.
 */
#include "services/application_restarter.h"

#include <QCoreApplication>
#include <QProcess>

namespace hv::services {

bool ApplicationRestarter::restart()
{
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {}))
        return false;
    // Queued, so quit() runs from the event loop, after the caller has its result.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}

} // namespace hv::services
