/*
 * Looks up font family names, registering the bundled icon font on first use and keeping the
 * result, even an empty one.
 */
#include "ui/shell/font_families.h"

#include <QFontDatabase>

namespace hv::ui {

FontFamilies::FontFamilies(QObject *parent) : QObject(parent) {}

QString FontFamilies::icons()
{
    static const QString family = [] {
        const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/halvorine/fonts/MaterialIcons-Regular.ttf"));
        // A failed load yields id -1, which has no families.
        const QStringList families = QFontDatabase::applicationFontFamilies(font);
        return families.isEmpty() ? QString() : families.constFirst();
    }();
    return family;
}

QString FontFamilies::monospace()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

} // namespace hv::ui
