#include "ui/desktop_shell.h"

#include "halvorine/build_settings.h"
#include "services/error.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>

namespace hv::ui {

DesktopShell::DesktopShell(QObject *parent) : QObject(parent) {}

DesktopShell::~DesktopShell() = default;

void DesktopShell::selectStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void DesktopShell::start(const Options &options)
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    connect(m_engine.get(), &QQmlEngine::warnings, this, &DesktopShell::uiErrors);
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("shellTheme"), options.themePreference);
    context->setContextProperty(QStringLiteral("shellInternalMode"), options.internalMode);
    context->setContextProperty(QStringLiteral("shellVersion"), QString::fromLatin1(build::kAppVersion));
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Halvorine/Ui/Main.qml")));
    if (m_engine->rootObjects().isEmpty())
        throw Error(QStringLiteral("The desktop interface could not be loaded"));
}

QString DesktopShell::windowTitle() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return {};
    auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    return window ? window->title() : QString();
}

} // namespace hv::ui
