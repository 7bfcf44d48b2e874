#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace hv::ui {

// The font families the screens name: the bundled Material Icons font, and the platform's
// fixed-pitch family, so hex dumps in the developer log line up (a QML font family is one name,
// not a CSS list).
class FontFamilies : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Fonts)
    QML_SINGLETON
    Q_PROPERTY(QString icons READ icons CONSTANT)
    Q_PROPERTY(QString monospace READ monospace CONSTANT)
public:
    explicit FontFamilies(QObject *parent = nullptr);

    // Loads the icon font into the application once; empty when it cannot be loaded.
    static QString icons();
    static QString monospace();
};

} // namespace hv::ui
