/*
 * Chooses the light or dark scheme from the mode and the platform, and fades the displayed colours
 * between the two. toggle and systemChanged emit changed and then call startSwitch, which takes
 * the colours on screen as the start and the new scheme as the end and runs the animation. Its
 * values arrive in showProgress, which rewrites m_shown and m_darkness and emits colorsChanged. So
 * dark() turns at once, while the displayed colours follow over the length of the animation.
 */
#include "ui/shell/theme_controller.h"

#include <QEasingCurve>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace hv::ui {

namespace {
// Generated once from the seed colour by theme/generate-scheme.mjs.
const QJsonObject &schemeRoles()
{
    // Read and parsed on the first call only. An unreadable or malformed resource gives an empty
    // object, and schemeColors then holds just the roles it adds itself.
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
    // QColor reads both "#rrggbb" from schemeColors and "#aarrggbb" from showProgress, so a
    // half-faded map can be the start of the next switch.
    for (auto it = roles.begin(); it != roles.end(); ++it)
        colours.emplace(it.key(), QColor(it.value().toString()));
    return colours;
}

QColor between(const QColor &from, const QColor &to, qreal progress)
{
    // Linear in each channel: from 1.0 to 0.0 at progress 0.12 gives 0.88.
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
    // The first scheme is displayed without a fade. m_targetDark is from now on the brightness
    // that later changes are compared with.
    m_targetDark = dark();
    m_darkness = m_targetDark ? 1 : 0;
    m_shown = schemeColors(m_targetDark);
    m_animation->setDuration(int(switchDuration.count()));
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Connected after the start and end values are set, since setting them can already emit
    // valueChanged; with m_to still empty, showProgress would empty m_shown.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { showProgress(v.toReal()); });
    connect(m_animation, &QAbstractAnimation::stateChanged, this, &ThemeController::switchingChanged);
}

QString ThemeController::modeFromPreference(const QString &stored)
{
    // The match is exact, so "Dark" with a capital follows the system.
    if (stored == QLatin1String("light") || stored == QLatin1String("dark"))
        return stored;
    return QStringLiteral("system");
}

bool ThemeController::dark() const
{
    // The platform is asked on each call, nothing is cached; without a callback, system mode
    // counts as light.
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
    // Good news in text (a newer version, a finished flash): a Material green that reads at
    // 4.5:1 or better on the surfaces and dialogs of its theme.
    roles.insert(QStringLiteral("success"), dark ? QStringLiteral("#81c784") : QStringLiteral("#1b5e20"));
    // Cautions in text ("Internal Mode"): orange, dark enough (light) or light enough (dark) to read.
    roles.insert(QStringLiteral("warning"), dark ? QStringLiteral("#ffb74d") : QStringLiteral("#8a3c00"));
    // Status chips: the hue the row's status names, as text on a 12 % tint of it over the surface.
    const QColor surface(roles.value(QStringLiteral("surface")).toString());
    const struct {
        const char *name;
        const char *light;
        const char *dark;
    } statuses[] = {{"Red", "#b71c1c", "#ef9a9a"},
                    {"Blue", "#0d47a1", "#90caf9"},
                    {"Green", "#1b5e20", "#a5d6a7"},
                    {"Orange", "#8a3c00", "#ffcc80"},
                    {"Grey", "#4a4e54", "#bdbdbd"}};
    // Notification banners: the same fills in both schemes, each dark enough in its hue (green,
    // orange, red) for white text at 4.5:1.
    roles.insert(QStringLiteral("bannerInfo"), QStringLiteral("#37833a"));
    roles.insert(QStringLiteral("bannerWarning"), QStringLiteral("#b55c00"));
    roles.insert(QStringLiteral("bannerError"), QStringLiteral("#d32f2f"));
    roles.insert(QStringLiteral("onBanner"), QStringLiteral("#ffffff"));
    // Each hue gives two roles, the text and its container. On a white surface, the light "Red"
    // (#b71c1c) tints the container's red channel from 255 to about 246 and its green from 255 to
    // about 228.
    for (const auto &status : statuses) {
        const QColor text(QString::fromLatin1(dark ? status.dark : status.light));
        const QString role = QStringLiteral("status") + QLatin1String(status.name);
        roles.insert(role, text.name());
        roles.insert(role + QStringLiteral("Container"), between(surface, text, 0.12).name());
    }
    return roles;
}

QList<ThemeController::TextPair> ThemeController::textPairs()
{
    QList<TextPair> pairs{{"onSurface", "surface"},
                          {"onSurfaceVariant", "surface"},
                          {"onSurface", "surfaceContainerHigh"},
                          {"onSurfaceVariant", "surfaceContainerHigh"},
                          {"onSurfaceVariant", "surfaceContainer"},
                          {"primary", "surface"},
                          {"primary", "surfaceContainerHigh"},
                          {"secondary", "surface"},
                          {"onPrimary", "primary"},
                          {"onPrimaryContainer", "primaryContainer"},
                          {"error", "surface"},
                          {"error", "surfaceContainerHigh"},
                          {"onErrorContainer", "errorContainer"},
                          {"inverseOnSurface", "inverseSurface"},
                          {"success", "surface"},
                          {"success", "surfaceContainerHigh"},
                          {"warning", "surface"}};
    // These names repeat the hues in schemeColors, so a hue added there needs adding here too.
    // "Red" lists statusRed on statusRedContainer, on surface and on surfaceContainerHigh.
    for (const char *status : {"Red", "Blue", "Green", "Orange", "Grey"}) {
        const QString role = QStringLiteral("status") + QLatin1String(status);
        pairs.append({role, role + QStringLiteral("Container")});
        pairs.append({role, QStringLiteral("surface")});
        pairs.append({role, QStringLiteral("surfaceContainerHigh")}); // the progress dialog's rows and summary
    }
    pairs.append({QStringLiteral("surface"), QStringLiteral("statusOrange")}); // the recovery badge
    for (const char *banner : {"bannerInfo", "bannerWarning", "bannerError"})
        pairs.append({QStringLiteral("onBanner"), QLatin1String(banner)});
    return pairs;
}

qreal ThemeController::contrast(const QColor &a, const QColor &b)
{
    // WCAG 2 relative luminance and contrast ratio.
    const auto channel = [](float c) { return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    const auto luminance = [&](const QColor &c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter: black and
    // white give 1.05 / 0.05 = 21, equal colours give 1. Alpha plays no part.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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
    // Nothing to fade when the brightness stays the same, as when the platform changes while the
    // mode is fixed to "light" or "dark".
    if (dark() == wasDark)
        return;
    m_targetDark = dark();
    // Starts from the colours on screen, not from a whole scheme, so a switch reversed half way
    // turns back without a jump.
    m_from = toColours(m_shown);
    m_to = toColours(schemeColors(m_targetDark));
    m_fromDarkness = m_darkness;
    // start() does nothing on a running animation, so it is stopped first to begin again from 0.
    // Both maps must be filled by then, because starting can emit the first value.
    m_animation->stop();
    m_animation->start();
}

void ThemeController::showProgress(qreal progress)
{
    QVariantMap shown;
    for (const auto &[role, to] : m_to) {
        // The new scheme decides which roles exist: one found only there has its final colour from
        // the first step, and one found only in the old scheme disappears.
        const auto from = m_from.find(role);
        shown.insert(role, between(from == m_from.end() ? to : from->second, to, progress).name(QColor::HexArgb));
    }
    m_shown = shown;
    // Moves from where the last switch left it: turned back to light at 0.4, it is 0.2 at half
    // progress and 0 at the end.
    m_darkness = m_fromDarkness + ((m_targetDark ? 1.0 : 0.0) - m_fromDarkness) * progress;
    emit colorsChanged();
}

void ThemeController::systemChanged()
{
    // The last target stands for the old brightness, because in system mode dark() may already
    // answer with the platform's new one.
    const bool wasDark = m_targetDark;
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
    const bool wasDark = m_targetDark;
    // Flips what dark() answers, not the mode: "system" on a dark platform becomes "light". The
    // result is a fixed mode, so the platform is no longer followed.
    m_mode = dark() ? QStringLiteral("light") : QStringLiteral("dark");
    if (m_store)
        m_store(m_mode);
    emit changed();
    startSwitch(wasDark);
}

QVariantMap ThemeController::statusRoles(const QString &colourName)
{
    if (colourName == QLatin1String("primary"))
        return {{QStringLiteral("tint"), QStringLiteral("primary")},
                {QStringLiteral("fill"), QStringLiteral("primaryContainer")},
                {QStringLiteral("label"), QStringLiteral("onPrimaryContainer")}};
    static const std::map<QString, QString> hues{{QStringLiteral("red"), QStringLiteral("statusRed")},
                                                 {QStringLiteral("blue"), QStringLiteral("statusBlue")},
                                                 {QStringLiteral("green"), QStringLiteral("statusGreen")},
                                                 {QStringLiteral("orange"), QStringLiteral("statusOrange")}};
    const auto hue = hues.find(colourName);
    // Names are matched in lower case only; "grey" itself and unknown names take this fallback.
    // "red" gives tint and label statusRed and fill statusRedContainer.
    const QString role = hue != hues.end() ? hue->second : QStringLiteral("statusGrey");
    return {{QStringLiteral("tint"), role}, {QStringLiteral("fill"), role + QStringLiteral("Container")},
            {QStringLiteral("label"), role}};
}

} // namespace hv::ui
