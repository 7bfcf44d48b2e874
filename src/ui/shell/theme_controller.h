#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>

class QVariantAnimation;

namespace hv::ui {

// Which theme is displayed: the stored mode ("light", "dark", anything else follows the system),
// the toggle that flips the displayed brightness and stores it, the toggle's icon and tooltip,
// and the colour roles of the displayed scheme. A change of brightness moves every colour role
// (backgrounds, text, borders, icons) from the old scheme to the new one in one animation, so
// nothing on screen jumps ahead of the rest.
class ThemeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QString toggleTooltip READ toggleTooltip NOTIFY changed)
    Q_PROPERTY(QString toggleIcon READ toggleIcon NOTIFY changed)
    // The colour roles as displayed right now: during a switch, part way between the schemes.
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY colorsChanged)
    // 0 when the light colours are displayed, 1 for the dark ones, in between during a switch
    // (pictures drawn per theme cross-fade with it).
    Q_PROPERTY(qreal darkness READ darkness NOTIFY colorsChanged)
    Q_PROPERTY(bool switching READ switching NOTIFY switchingChanged)
    Q_PROPERTY(QString badgeSource READ badgeSource NOTIFY changed)
public:
    using SystemIsDark = std::function<bool()>;
    using StoreMode = std::function<void(const QString &mode)>;

    static constexpr std::chrono::milliseconds switchDuration{200};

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
    qreal darkness() const { return m_darkness; }
    bool switching() const;
    // The colour roles of the light or the dark scheme, as generated, plus "success", "warning"
    // and the status chips' text and container roles ("statusRed", "statusRedContainer", ...).
    static QVariantMap schemeColors(bool dark);
    // A text role and the background role it is drawn on, wherever the screens draw text.
    struct TextPair {
        QString text;
        QString background;
    };
    static QList<TextPair> textPairs();
    // The contrast ratio of two colours (1 to 21).
    static qreal contrast(const QColor &a, const QColor &b);
    QString badgeSource() const;
    // The animation that carries a switch (tests step it to a chosen moment).
    QVariantAnimation *switchAnimation() const { return m_animation; }

    // The one map from a status colour name ("red", "blue", "green", "orange", "primary", else
    // grey) to the colour roles it is drawn with: "tint" (text and border), "fill" (the chip's
    // background) and "label" (text on the fill).
    Q_INVOKABLE static QVariantMap statusRoles(const QString &colourName);

    // Switches to the opposite of the displayed brightness and stores it.
    Q_INVOKABLE void toggle();
    // The platform's brightness changed (matters only in system mode).
    Q_INVOKABLE void systemChanged();

signals:
    void changed();
    void colorsChanged();
    void switchingChanged();

private:
    void startSwitch(bool wasDark);
    void showProgress(qreal progress);

    QString m_mode;
    SystemIsDark m_systemIsDark;
    StoreMode m_store;
    QVariantAnimation *m_animation = nullptr;
    std::map<QString, QColor> m_from; // displayed when the switch began
    std::map<QString, QColor> m_to;
    QVariantMap m_shown;
    bool m_targetDark = false;
    qreal m_fromDarkness = 0;
    qreal m_darkness = 0;
};

} // namespace hv::ui
