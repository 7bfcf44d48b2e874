#include "app/desktop_application.h"

#include "services/logger.h"

#include <typeinfo>

namespace hv::app {

bool DesktopApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        services::Logger(QStringLiteral("AppCrash"))
            .severe(QStringLiteral("Uncaught error in the user interface"), services::errorText(e),
                    QStringLiteral("while delivering event %1 to %2 (%3)")
                        .arg(int(event->type()))
                        .arg(QString::fromLatin1(receiver->metaObject()->className()),
                             QString::fromLatin1(typeid(e).name())));
    }
    return false;
}

} // namespace hv::app
