#pragma once

#include <QList>
#include <QObject>
#include <QQmlError>
#include <QString>

#include <memory>

class QQmlApplicationEngine;

namespace hv::ui {

// Loads the desktop interface (Qt Quick, Material style) and shows its window.
class DesktopShell : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString themePreference;
        bool internalMode = false;
    };

    explicit DesktopShell(QObject *parent = nullptr);
    ~DesktopShell() override;

    // Selects the Material style; must run before any Qt Quick Controls type is created.
    static void selectStyle();

    // Loads the root screen and shows the window; throws hv::Error when it cannot be loaded.
    void start(const Options &options);

    // The title of the shown window (empty before start()).
    QString windowTitle() const;

signals:
    // Errors the QML engine reports while the interface runs.
    void uiErrors(const QList<QQmlError> &errors);

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace hv::ui
