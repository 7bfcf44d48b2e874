#pragma once

#include "ui/shell/input_mode.h"
#include "ui/shell/notification_service.h"
#include "ui/shell/theme_controller.h"

#include <QByteArray>
#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace hv::ui {

// Keeps the registration of the interface's C++ types (generated into this static library, and
// named by nothing else) in whatever loads the interface; call before loading any of its QML.
void linkQmlTypes();

// The objects that the desktop makes for one QML engine and its screens reach as singletons
// (the theme, the input mode): provided on the engine before anything loads; the singleton takes
// the one of the engine that asks, and its C++ owner keeps it.
template <typename T>
QByteArray qmlProvidedSlot()
{
    return QByteArrayLiteral("halvorine.provided.") + T::staticMetaObject.className();
}

template <typename T>
void provideToQml(QQmlEngine &engine, T *object)
{
    engine.setProperty(qmlProvidedSlot<T>().constData(), QVariant::fromValue<QObject *>(object));
}

// Null (and the QML engine reports the singleton as missing) when nothing was provided.
template <typename T>
T *providedToQml(QQmlEngine *engine)
{
    T *object = engine ? qobject_cast<T *>(engine->property(qmlProvidedSlot<T>().constData()).template value<QObject *>())
                       : nullptr;
    if (object)
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

// `Theme` in QML: the theme the desktop provided.
struct ThemeSingleton {
    Q_GADGET
    QML_FOREIGN(hv::ui::ThemeController)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    static ThemeController *create(QQmlEngine *engine, QJSEngine *) { return providedToQml<ThemeController>(engine); }
};

// `InputMode` in QML: the input mode the desktop provided.
struct InputModeSingleton {
    Q_GADGET
    QML_FOREIGN(hv::ui::InputMode)
    QML_NAMED_ELEMENT(InputMode)
    QML_SINGLETON
public:
    static InputMode *create(QQmlEngine *engine, QJSEngine *) { return providedToQml<InputMode>(engine); }
};

// `Notifications` in QML: the process's one queue of banners.
struct NotificationsSingleton {
    Q_GADGET
    QML_FOREIGN(hv::ui::NotificationService)
    QML_NAMED_ELEMENT(Notifications)
    QML_SINGLETON
public:
    static NotificationService *create(QQmlEngine *, QJSEngine *)
    {
        QJSEngine::setObjectOwnership(&NotificationService::instance(), QJSEngine::CppOwnership);
        return &NotificationService::instance();
    }
};

} // namespace hv::ui
