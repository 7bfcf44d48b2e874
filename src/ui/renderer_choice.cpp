#include "ui/renderer_choice.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace hv::ui {

bool RendererChoice::hasGpu(const QString &deviceDir)
{
    // Render nodes (renderD*) and primary nodes (card*) are what Mesa opens for hardware OpenGL.
    const QStringList devices = QDir(deviceDir).entryList({QStringLiteral("renderD*"), QStringLiteral("card*")},
                                                          QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    return !devices.isEmpty();
}

bool RendererChoice::wantsSoftwareRenderer(bool gpu)
{
    // A backend the user names wins: they may know better (a GPU behind another driver model).
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return false;
    return !gpu || qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0;
}

void RendererChoice::apply()
{
#ifdef Q_OS_LINUX
    if (wantsSoftwareRenderer(hasGpu()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#endif
}

} // namespace hv::ui
