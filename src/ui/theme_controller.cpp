/*
 * Keeps the light or dark choice and serves the colour roles as a map that fades from one scheme
 * to the other. The mode and the platform callback together decide dark(). toggle() and
 * systemChanged() announce the change at once, then startSwitch() captures the two end points and
 * the animation drives showProgress(), which rewrites the displayed map step by step. m_targetDark
 * holds the brightness last headed for, and comparing it with dark() tells whether a fade is
 * needed.
 */
#include "ui/theme_controller.h"

#include <QEasingCurve>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantAnimation>

namespace hv::ui {

namespace {
// Generated once from the seed colour by theme/generate-scheme.mjs.
const QJsonObject &schemeRoles()
{
    // Parsed on the first call and kept from then on. If the resource can't be read or parsed the
    // object is empty, and a scheme then holds the success role alone.
    static const QJsonObject roles = [] {
        QFile file(QStringLiteral(":/halvorine/theme/scheme_roles.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return roles;
}

std::map<QString, QColor> toColours(const QVariantMap &roles)
{
    std::map<QString, QColor> colours;
    for (auto it = roles.begin(); it != roles.end(); ++it)
        colours.emplace(it.key(), QColor(it.value().toString()));
    return colours;
}

QColor between(const QColor &from, const QColor &to, qreal progress)
{
    // Linear per channel: from 0.2 to 0.6 at progress 0.25 gives 0.2 + 0.4 * 0.25 = 0.3.
    const auto mix = [progress](float a, float b) { return a + (b - a) * float(progress); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}
} // namespace

ThemeController::ThemeController(const QString &storedPreference, SystemIsDark systemIsDark, StoreMode store,
                                 QObject *parent)
    : QObject(parent), m_mode(modeFromPreference(storedPreference)), m_systemIsDark(std::move(systemIsDark)),
      m_store(std::move(store)), m_animation(new QVariantAnimation(this))
{
    // The first scheme is shown whole, without a fade, which also gives a later startSwitch()
    // colours to start from.
    m_targetDark = dark();
    m_darkness = m_targetDark ? 1 : 0;
    m_shown = schemeColors(m_targetDark);
    m_animation->setDuration(int(switchDuration.count()));
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { showProgress(v.toReal()); });
    connect(m_animation, &QAbstractAnimation::stateChanged, this, &ThemeController::switchingChanged);
}

QString ThemeController::modeFromPreference(const QString &stored)
{
    // The match is exact, so an empty text or "Dark" falls through to following the system.
    if (stored == QLatin1String("light") || stored == QLatin1String("dark"))
        return stored;
    return QStringLiteral("system");
}

bool ThemeController::dark() const
{
    // Without a platform callback the system counts as light.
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

QVariantMap ThemeController::schemeColors(bool dark)
{
    QVariantMap roles = schemeRoles().value(dark ? QLatin1String("dark") : QLatin1String("light")).toObject().toVariantMap();
    // Good news in text (a newer version), the Material green that reads on either surface.
    roles.insert(QStringLiteral("success"), dark ? QStringLiteral("#81c784") : QStringLiteral("#388e3c"));
    return roles;
}

QVariantMap ThemeController::colors() const
{
    return m_shown;
}

bool ThemeController::switching() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void ThemeController::startSwitch(bool wasDark)
{
    // In a fixed mode a platform change leaves dark() as it was, so it ends here.
    if (dark() == wasDark)
        return;
    m_targetDark = dark();
    // Starting from the colours on display lets a switch reversed halfway turn back without a
    // jump.
    m_from = toColours(m_shown);
    m_to = toColours(schemeColors(m_targetDark));
    m_fromDarkness = m_darkness;
    // start() does nothing on a running animation, so it is stopped first. The end points are
    // already set because the first value can arrive from within start().
    m_animation->stop();
    m_animation->start();
}

void ThemeController::showProgress(qreal progress)
{
    QVariantMap shown;
    // The new scheme decides which roles exist: one it lacks disappears at the first step, and one
    // the old scheme lacked appears in its final colour.
    for (const auto &[role, to] : m_to) {
        const auto from = m_from.find(role);
        shown.insert(role, between(from == m_from.end() ? to : from->second, to, progress).name(QColor::HexArgb));
    }
    m_shown = shown;
    // Reversed towards dark at 0.4, the halfway value is 0.4 + (1.0 - 0.4) * 0.5 = 0.7.
    m_darkness = m_fromDarkness + ((m_targetDark ? 1.0 : 0.0) - m_fromDarkness) * progress;
    emit colorsChanged();
}

void ThemeController::systemChanged()
{
    const bool wasDark = m_targetDark;
    // Listeners see the new icon and tooltip at once, while the colours still hold the old scheme.
    emit changed();
    startSwitch(wasDark);
}

QString ThemeController::badgeSource() const
{
    return dark() ? QStringLiteral("qrc:/halvorine/assets/images/badge_dark.png")
                  : QStringLiteral("qrc:/halvorine/assets/images/badge.png");
}

void ThemeController::toggle()
{
    // Taken from the last fade, not from dark(), since the platform may have changed unannounced.
    // If the toggle then lands on the scheme already shown, startSwitch() has nothing to do.
    const bool wasDark = m_targetDark;
    // The result is a fixed mode, so toggling while in "system" stops following the platform.
    m_mode = dark() ? QStringLiteral("light") : QStringLiteral("dark");
    if (m_store)
        m_store(m_mode);
    emit changed();
    startSwitch(wasDark);
}

} // namespace hv::ui
