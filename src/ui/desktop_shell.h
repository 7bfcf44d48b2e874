#pragma once

#include "ui/shell/frame_waiter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlError>
#include <QString>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace hv::services {
class Settings;
}

namespace hv::ui {

class HomePageModel;
class DeveloperPanelHost;
class ManualUpdateLauncher;
class QmlFilePicker;
class ProductPageModel;
class QuitGuard;
class ThemeController;

// Loads the desktop interface (Qt Quick, Material style), makes its view-models and shows the window.
class DesktopShell : public QObject {
    Q_OBJECT
public:
    struct Options {
        services::Settings *settings = nullptr;
        bool internalMode = false;
    };

    explicit DesktopShell(QObject *parent = nullptr);
    ~DesktopShell() override;

    // Selects the Material style; must run before any Qt Quick Controls type is created.
    static void selectStyle();

    // Loads the root screen and shows the window; throws hv::Error when it cannot be loaded.
    void start(const Options &options);

    // A plain window in place of the interface when start-up cannot go on: what went wrong and
    // what to do. The caller then runs the event loop until it is closed.
    void showStartupError(const QString &heading, const QString &detail);

    // The title of the shown window (empty before start()).
    QString windowTitle() const;
    QQuickWindow *window() const;
    // Asks before a close, an interrupt or a log-out cuts a running update short (null before start()).
    QuitGuard *quitGuard() const { return m_quitGuard; }

signals:
    // The window has drawn its first frame.
    void firstFrameDrawn();
    // Errors the QML engine reports while the interface runs.
    void uiErrors(const QList<QQmlError> &errors);

private:
    void makeEngine();
    // Resumes once the window has drawn its next frame (at once without a window).
    FrameWaiter frameWaiter();
    // "Connect" on a product card: the product page over the home page.
    void openProductPage(int index);
    void closeProductPage();
    // Whether an update or a manual flash runs now; stops it the safe way.
    bool runActive() const;
    void stopRun();

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    ThemeController *m_theme = nullptr;
    HomePageModel *m_home = nullptr;
    DeveloperPanelHost *m_developerPanel = nullptr;
    ManualUpdateLauncher *m_manualUpdate = nullptr;
    QuitGuard *m_quitGuard = nullptr;
    std::shared_ptr<QmlFilePicker> m_filePicker;
    QPointer<ProductPageModel> m_productPage;
    services::Settings *m_settings = nullptr;
    bool m_internalMode = false;
};

} // namespace hv::ui
