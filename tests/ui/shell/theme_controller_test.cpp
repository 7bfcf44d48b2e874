// The theme rule: the stored preference, the system's brightness, the toggle and its texts.
#include "ui/shell/theme_controller.h"

#include "support/async_test_support.h"

#include <QColor>
#include <QVariantAnimation>

#include <cmath>

#include <gtest/gtest.h>

namespace hv::ui {
namespace {

TEST(ThemeControllerTest, StoredPreferenceAndSystemGiveTheDisplayedThemeAndTheToggleFlipsIt)
{
    const struct {
        QString stored;
        bool systemDark;
        QString mode;
        bool dark;
        QString tooltip;
        QString storedAfterToggle;
    } cases[] = {
        {"light", true, "light", false, "Switch to dark mode", "dark"},
        {"dark", false, "dark", true, "Switch to light mode", "light"},
        {"system", false, "system", false, "Switch to dark mode", "dark"},
        {"system", true, "system", true, "Switch to light mode", "light"},
        {"", true, "system", true, "Switch to light mode", "light"},
        {"Dark", false, "system", false, "Switch to dark mode", "dark"},
        {"sepia", true, "system", true, "Switch to light mode", "light"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.stored + (c.systemDark ? " / system dark" : " / system light")).toStdString());
        QStringList stored;
        ThemeController theme(c.stored, [&] { return c.systemDark; }, [&](const QString &m) { stored << m; });
        EXPECT_EQ(theme.mode(), c.mode);
        EXPECT_EQ(theme.dark(), c.dark);
        EXPECT_EQ(theme.toggleTooltip(), c.tooltip);
        EXPECT_TRUE(theme.badgeSource().endsWith(c.dark ? "/badge_dark.png" : "/badge.png"));

        theme.toggle();
        EXPECT_EQ(stored, QStringList{c.storedAfterToggle});
        EXPECT_EQ(theme.dark(), !c.dark);
        EXPECT_EQ(theme.mode(), c.storedAfterToggle);
        EXPECT_NE(theme.toggleTooltip(), c.tooltip);
    }
}

TEST(ThemeControllerTest, ColourRolesComeFromTheGeneratedSchemeOfTheDisplayedTheme)
{
    bool systemDark = false;
    ThemeController theme(QStringLiteral("system"), [&] { return systemDark; }, {});
    const QVariantMap light = theme.colors();
    for (const char *role : {"primary", "onPrimary", "surface", "onSurface", "outline", "error", "errorContainer"})
        EXPECT_TRUE(light.value(QLatin1String(role)).toString().startsWith('#')) << role;
    systemDark = true;
    theme.systemChanged();
    theme.switchAnimation()->setCurrentTime(int(ThemeController::switchDuration.count()));
    const QVariantMap dark = theme.colors();
    EXPECT_NE(light.value("surface"), dark.value("surface"));
    // The dark surface is darker than the light one.
    EXPECT_LT(QColor(dark.value("surface").toString()).lightness(), 64);
    EXPECT_GT(QColor(light.value("surface").toString()).lightness(), 192);
    EXPECT_NE(theme.toggleIcon(), ThemeController(QStringLiteral("light"), {}, {}).toggleIcon());
}

TEST(ThemeControllerTest, EveryTextRoleReadsAtFourAndAHalfToOneOnItsBackgroundInBothSchemes)
{
    // Known ratios first, so the measure itself is right.
    EXPECT_NEAR(ThemeController::contrast(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(ThemeController::contrast(QColor("#777777"), Qt::white), 4.48, 0.01);
    for (const bool dark : {false, true}) {
        const QVariantMap roles = ThemeController::schemeColors(dark);
        for (const ThemeController::TextPair &pair : ThemeController::textPairs()) {
            SCOPED_TRACE((dark ? "dark: " : "light: ") + pair.text.toStdString() + " on " + pair.background.toStdString());
            ASSERT_TRUE(roles.contains(pair.text) && roles.contains(pair.background));
            EXPECT_GE(ThemeController::contrast(QColor(roles.value(pair.text).toString()),
                                                QColor(roles.value(pair.background).toString())),
                      4.5);
        }
        // Tooltips are drawn in the inverse roles: dark on light in the dark theme, light on dark in the light one.
        EXPECT_EQ(QColor(roles.value("inverseSurface").toString()).lightness() > 128, dark);
    }
}

// The one status colour map: each colour name the screens use (the product page's chips, the
// progress dialog's rows) reaches roles that exist in both schemes, with the chip's label readable
// on its fill; an unknown name is grey rather than a missing colour.
TEST(ThemeControllerTest, EveryStatusColourNameHasItsRolesAndAReadableChip)
{
    const struct {
        QString name, tint, fill, label;
    } cases[] = {
        {"red", "statusRed", "statusRedContainer", "statusRed"},
        {"blue", "statusBlue", "statusBlueContainer", "statusBlue"},
        {"green", "statusGreen", "statusGreenContainer", "statusGreen"},
        {"orange", "statusOrange", "statusOrangeContainer", "statusOrange"},
        {"grey", "statusGrey", "statusGreyContainer", "statusGrey"},
        {"", "statusGrey", "statusGreyContainer", "statusGrey"},
        {"primary", "primary", "primaryContainer", "onPrimaryContainer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QVariantMap roles = ThemeController::statusRoles(c.name);
        EXPECT_EQ(roles.value("tint").toString(), c.tint);
        EXPECT_EQ(roles.value("fill").toString(), c.fill);
        EXPECT_EQ(roles.value("label").toString(), c.label);
        for (const bool dark : {false, true}) {
            const QVariantMap colours = ThemeController::schemeColors(dark);
            ASSERT_TRUE(colours.contains(c.tint) && colours.contains(c.fill) && colours.contains(c.label));
            EXPECT_GE(ThemeController::contrast(QColor(colours.value(c.label).toString()),
                                                QColor(colours.value(c.fill).toString())),
                      4.5);
        }
    }
}

// How far `shown` has gone from `from` to `to`, read on the channel that moves most.
double fractionOfTheWay(const QColor &from, const QColor &to, const QColor &shown)
{
    const double d[] = {to.redF() - from.redF(), to.greenF() - from.greenF(), to.blueF() - from.blueF()};
    const double s[] = {shown.redF() - from.redF(), shown.greenF() - from.greenF(), shown.blueF() - from.blueF()};
    int most = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(d[i]) > std::abs(d[most]))
            most = i;
    return s[most] / d[most];
}

bool sameColours(const QVariantMap &a, const QVariantMap &b)
{
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (QColor(it.value().toString()) != QColor(b.value(it.key()).toString()))
            return false;
    return true;
}

// Every colour role (backgrounds, text, borders, icons) moves in the one animation: at any
// moment of a switch all of them are the same part of the way, and nothing has finished early.
TEST(ThemeControllerTest, ASwitchMovesEveryColourRoleTogetherOverTheSwitchDuration)
{
    hv::testing::ensureCoreApplication();
    const QVariantMap light = ThemeController::schemeColors(false);
    const QVariantMap dark = ThemeController::schemeColors(true);
    ThemeController theme(QStringLiteral("light"), {}, {});
    ASSERT_TRUE(sameColours(theme.colors(), light));
    EXPECT_EQ(ThemeController::switchDuration, std::chrono::milliseconds(200));

    theme.toggle();
    EXPECT_TRUE(theme.dark());
    EXPECT_TRUE(theme.switching());
    // The switch begins where the display is: nothing jumps when it starts.
    EXPECT_TRUE(sameColours(theme.colors(), light));

    const struct {
        int ms;
        double fraction; // of the eased way, in and out
    } moments[] = {{50, 0.125}, {100, 0.5}, {150, 0.875}};
    for (const auto &m : moments) {
        SCOPED_TRACE(m.ms);
        theme.switchAnimation()->setCurrentTime(m.ms);
        const QVariantMap shown = theme.colors();
        EXPECT_NEAR(theme.darkness(), m.fraction, 0.01);
        for (const char *role : {"surface", "surfaceContainerHigh", "onSurface", "onSurfaceVariant", "outline",
                                 "outlineVariant", "primary", "onPrimary", "error", "success"}) {
            SCOPED_TRACE(role);
            const QColor from(light.value(role).toString()), to(dark.value(role).toString());
            ASSERT_NE(from, to);
            EXPECT_NEAR(fractionOfTheWay(from, to, QColor(shown.value(role).toString())), m.fraction, 0.02);
        }
    }
    theme.switchAnimation()->setCurrentTime(200);
    EXPECT_FALSE(theme.switching());
    EXPECT_TRUE(sameColours(theme.colors(), dark));
    EXPECT_DOUBLE_EQ(theme.darkness(), 1.0);
}

TEST(ThemeControllerTest, ASwitchBackHalfWayTurnsAroundFromWhereTheColoursAre)
{
    hv::testing::ensureCoreApplication();
    bool systemDark = false;
    ThemeController theme(QStringLiteral("system"), [&] { return systemDark; }, {});
    // The platform says the same again: nothing moves.
    theme.systemChanged();
    EXPECT_FALSE(theme.switching());

    systemDark = true;
    theme.systemChanged();
    theme.switchAnimation()->setCurrentTime(100);
    const QVariantMap halfWay = theme.colors();
    theme.toggle(); // back to light, stored as "light"
    EXPECT_FALSE(theme.dark());
    EXPECT_TRUE(sameColours(theme.colors(), halfWay));
    EXPECT_NEAR(theme.darkness(), 0.5, 0.01);
    theme.switchAnimation()->setCurrentTime(100);
    EXPECT_NEAR(theme.darkness(), 0.25, 0.01);
    theme.switchAnimation()->setCurrentTime(200);
    EXPECT_TRUE(sameColours(theme.colors(), ThemeController::schemeColors(false)));
    EXPECT_DOUBLE_EQ(theme.darkness(), 0.0);
}

} // namespace
} // namespace hv::ui
