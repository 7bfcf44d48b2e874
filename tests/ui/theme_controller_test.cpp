// The theme rule: the stored preference, the system's brightness, the toggle and its texts.
#include "ui/theme_controller.h"

#include <QColor>

#include <gtest/gtest.h>

namespace hv::ui {
namespace {

// Each row of the table gets a fresh controller, whose system brightness and storage are lambdas
// over local variables. Everything displayed is checked once before and once after a single
// toggle.
TEST(ThemeControllerTest, StoredPreferenceAndSystemGiveTheDisplayedThemeAndTheToggleFlipsIt)
{
    // The toggle stores the opposite of the theme on display, not of the stored word: "system" on
    // a dark system shows dark, so "light" is stored. Matching is exact, so "Dark" and "sepia"
    // both count as "system".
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
        // Comparing with a list of one entry also proves that construction stored nothing and that
        // the toggle stored just once.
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
    // The lambda reads a plain bool, which cannot announce its own change, so the controller has
    // to be told before its colours are read again.
    theme.systemChanged();
    const QVariantMap dark = theme.colors();
    EXPECT_NE(light.value("surface"), dark.value("surface"));
    // The dark surface is darker than the light one.
    EXPECT_LT(QColor(dark.value("surface").toString()).lightness(), 64);
    EXPECT_GT(QColor(light.value("surface").toString()).lightness(), 192);
    // By now the first controller displays dark, so its icon must differ from that of one fixed to
    // light.
    EXPECT_NE(theme.toggleIcon(), ThemeController(QStringLiteral("light"), {}, {}).toggleIcon());
}

} // namespace
} // namespace hv::ui
