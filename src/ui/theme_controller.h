#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace hv::ui {

// Which theme is displayed: the stored mode ("light", "dark", anything else follows the system),
// the toggle that flips the displayed brightness and stores it, the toggle's icon and tooltip,
// and the colour roles of the displayed scheme.
class ThemeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QString toggleTooltip READ toggleTooltip NOTIFY changed)
    Q_PROPERTY(QString toggleIcon READ toggleIcon NOTIFY changed)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY changed)
    Q_PROPERTY(QString badgeSource READ badgeSource NOTIFY changed)
public:
    using SystemIsDark = std::function<bool()>;
    using StoreMode = std::function<void(const QString &mode)>;

    // `storedPreference` as read from "themePreference"; `systemIsDark` asks the platform now.
    ThemeController(const QString &storedPreference, SystemIsDark systemIsDark, StoreMode store,
                    QObject *parent = nullptr);

    // "light", "dark" or "system".
    static QString modeFromPreference(const QString &stored);

    QString mode() const { return m_mode; }
    bool dark() const;
    QString toggleTooltip() const;
    // A glyph of the Material Icons font standing for the mode the toggle switches to.
    QString toggleIcon() const;
    QVariantMap colors() const;
    QString badgeSource() const;

    // Switches to the opposite of the displayed brightness and stores it.
    Q_INVOKABLE void toggle();
    // The platform's brightness changed (matters only in system mode).
    Q_INVOKABLE void systemChanged() { emit changed(); }

signals:
    void changed();

private:
    QString m_mode;
    SystemIsDark m_systemIsDark;
    StoreMode m_store;
};

} // namespace hv::ui
