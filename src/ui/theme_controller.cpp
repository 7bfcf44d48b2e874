#include "ui/theme_controller.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace hv::ui {

namespace {
// Generated once from the seed colour by theme/generate-scheme.mjs.
const QJsonObject &schemeRoles()
{
    static const QJsonObject roles = [] {
        QFile file(QStringLiteral(":/halvorine/theme/scheme_roles.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return roles;
}
} // namespace

ThemeController::ThemeController(const QString &storedPreference, SystemIsDark systemIsDark, StoreMode store,
                                 QObject *parent)
    : QObject(parent), m_mode(modeFromPreference(storedPreference)), m_systemIsDark(std::move(systemIsDark)),
      m_store(std::move(store))
{
}

QString ThemeController::modeFromPreference(const QString &stored)
{
    if (stored == QLatin1String("light") || stored == QLatin1String("dark"))
        return stored;
    return QStringLiteral("system");
}

bool ThemeController::dark() const
{
    if (m_mode == QLatin1String("system"))
        return m_systemIsDark && m_systemIsDark();
    return m_mode == QLatin1String("dark");
}

QString ThemeController::toggleTooltip() const
{
    return dark() ? QStringLiteral("Switch to light mode") : QStringLiteral("Switch to dark mode");
}

QString ThemeController::toggleIcon() const
{
    // wb_sunny to go light, brightness_2 (a crescent moon) to go dark.
    return dark() ? QStringLiteral("\ue430") : QStringLiteral("\ue3a8");
}

QVariantMap ThemeController::colors() const
{
    return schemeRoles().value(dark() ? QLatin1String("dark") : QLatin1String("light")).toObject().toVariantMap();
}

QString ThemeController::badgeSource() const
{
    return dark() ? QStringLiteral("qrc:/halvorine/assets/images/badge_dark.png")
                  : QStringLiteral("qrc:/halvorine/assets/images/badge.png");
}

void ThemeController::toggle()
{
    m_mode = dark() ? QStringLiteral("light") : QStringLiteral("dark");
    if (m_store)
        m_store(m_mode);
    emit changed();
}

} // namespace hv::ui
