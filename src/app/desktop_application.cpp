/*
 * Wraps Qt's event delivery so that a std::exception leaving a handler becomes a log record naming
 * the event type, receiver class and exception type.
 */
#include "app/desktop_application.h"

#include "services/logger_names.h"

#include <typeinfo>

namespace hv::app {

bool DesktopApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        services::logger(services::LoggerName::appCrash)
            .severe(QStringLiteral("Uncaught error in the user interface"), services::errorTextForm(e),
                    QStringLiteral("while delivering event %1 to %2 (%3)")
                        .arg(int(event->type()))
                        .arg(QString::fromLatin1(receiver->metaObject()->className()),
                             QString::fromLatin1(typeid(e).name())));
    }
    // Reached only after a caught exception; Qt is told the event was not handled.
    return false;
}

} // namespace hv::app
