/*
 * Builds the desktop interface and connects its parts. start() makes the QML engine, then the
 * models with the callbacks they need, hands them to the main window as initial properties and
 * loads it; the first drawn frame then sets the home page to work. From there a connect request
 * opens a product page, of which one exists at a time, and the quit guard asks runActive() and
 * stopRun() about work in progress. showStartupError() is the separate path that loads only an
 * error window.
 */
#include "ui/desktop_shell.h"

#include "halvorine/build_settings.h"
#include "releases/app_update_service.h"
#include "releases/s3_release_repository.h"
#include "services/application_restarter.h"
#include "services/error.h"
#include "services/logging_service.h"
#include "services/settings.h"
#include "ui/components/file_picker.h"
#include "ui/developer/developer_panel_host.h"
#include "ui/home/home_page_model.h"
#include "ui/manual_update/manual_update_launcher.h"
#include "ui/product/product_page_model.h"
#include "ui/shell/input_mode.h"
#include "ui/shell/notification_service.h"
#include "ui/shell/qml_singletons.h"
#include "ui/shell/quit_guard.h"
#include "ui/shell/theme_controller.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <utility>

namespace hv::ui {

namespace {
// Judges by the window background: lightness runs from 0 to 255, so anything below the middle
// counts as dark.
bool systemIsDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
} // namespace

DesktopShell::DesktopShell(QObject *parent) : QObject(parent) {}

DesktopShell::~DesktopShell() = default;

// Qt Quick Controls takes its style when its QML is first loaded, so this has to run before
// start() or showStartupError().
void DesktopShell::selectStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void DesktopShell::makeEngine()
{
    linkQmlTypes();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Connected before anything is loaded, so warnings raised during the load are passed on too.
    connect(m_engine.get(), &QQmlEngine::warnings, this, &DesktopShell::uiErrors);
}

void DesktopShell::start(const Options &options)
{
    makeEngine();
    services::Settings *settings = options.settings;
    // Without settings the theme starts from an empty preference and a changed mode is not stored.
    m_theme = new ThemeController(settings ? settings->themePreference() : QString(), &systemIsDark,
                                  [settings](const QString &mode) {
                                      if (settings)
                                          settings->setThemePreference(mode);
                                  },
                                  this);

    auto updateService = std::make_shared<releases::AppUpdateService>();
    HomePageServices services;
    // The callback holds its own share of the service, which therefore lives on after start()
    // returns.
    services.checkForUpdate = [updateService](bool force) { return updateService->checkForUpdate(force); };
    services.scanner = std::make_shared<SerialDeviceScanner>();
    services.launcher = std::make_shared<DesktopUrlLauncher>();
    services.restarter = std::make_shared<services::ApplicationRestarter>();
    services.waitForFrame = frameWaiter();
    services.exitProcess = [](int code) { QCoreApplication::exit(code); };
    services.settings = settings;
    services.notifications = &NotificationService::instance();
    services.appVersion = QString::fromLatin1(build::kAppVersion);
    services.troubleshootingUrl = QString::fromUtf8(build::kTroubleshootingUrl);
    services.internalMode = options.internalMode;
    m_home = new HomePageModel(std::move(services), this);
    m_settings = settings;
    // Product pages opened later get this start-up value, while the developer panel asks the
    // settings again.
    m_internalMode = options.internalMode;
    connect(m_home, &HomePageModel::connectRequested, this, &DesktopShell::openProductPage);

    auto picker = std::make_shared<QmlFilePicker>();
    const FrameWaiter waitForFrame = frameWaiter();
    DeveloperWindowServices developer;
    developer.logging = &services::LoggingService::instance();
    developer.clearFirmwareCache = [] { releases::S3ReleaseRepository().clearCache(); };
    developer.picker = picker;
    developer.setClipboard = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
    developer.notifications = &NotificationService::instance();
    developer.waitForFrame = waitForFrame;
    // Internal mode is asked for on every toggle: it can be left while the application runs.
    m_developerPanel = new DeveloperPanelHost([settings] { return settings && settings->isInternalMode(); },
                                              std::move(developer), this);
    ManualUpdateServices manualServices =
        ManualUpdateServices::system(picker, &NotificationService::instance(), settings, options.internalMode, waitForFrame);
    // Guarded by a QPointer: once the home page is gone the port reads as empty text instead of
    // reaching a deleted object.
    manualServices.controllerPort = [home = QPointer<HomePageModel>(m_home)] { return home ? home->controllerPort() : QString(); };
    m_manualUpdate = new ManualUpdateLauncher(std::move(manualServices), this);

    QuitGuardServices quitting;
    quitting.runActive = [this] { return runActive(); };
    quitting.stopRun = [this] { stopRun(); };
    quitting.quit = [] { QCoreApplication::quit(); };
    m_quitGuard = new QuitGuard(std::move(quitting), this);

    auto *inputMode = new InputMode(this);
    QCoreApplication::instance()->installEventFilter(inputMode);
    provideToQml(*m_engine, inputMode);
    provideToQml(*m_engine, m_theme);
    // Initial properties are applied while the root object is being created, so they must be set
    // before load().
    m_engine->setInitialProperties({{QStringLiteral("homePage"), QVariant::fromValue(m_home)},
                                    {QStringLiteral("developerPanel"), QVariant::fromValue(m_developerPanel)},
                                    {QStringLiteral("filePicker"), QVariant::fromValue(picker.get())},
                                    {QStringLiteral("manualUpdate"), QVariant::fromValue(m_manualUpdate)},
                                    {QStringLiteral("quitGuard"), QVariant::fromValue(m_quitGuard)}});
    // QML received only a bare pointer, so the shell keeps a share of the picker for itself. Moved
    // from only now, because picker.get() was still needed above.
    m_filePicker = std::move(picker);
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Halvorine/Ui/qml/Main.qml")));
    // load() returns nothing; a failure shows as a missing root window.
    QQuickWindow *shown = window();
    if (!shown)
        throw Error(QStringLiteral("The desktop interface could not be loaded"));
    // The update check waits for the first frame, so the home page is on screen before any network work.
    // Queued: several frames may be swapped before the first call runs, so it is guarded too.
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto seen = std::make_shared<bool>(false);
    *connection = connect(shown, &QQuickWindow::frameSwapped, m_home, [this, connection, seen] {
        // The handle exists only once connect() has returned, so the lambda reaches it through a
        // shared pointer. If three frames were queued before the first call, that call finds false
        // and goes on, and a later one finds true and returns.
        disconnect(*connection);
        if (std::exchange(*seen, true))
            return;
        emit firstFrameDrawn();
        m_home->firstFrameDrawn();
    }, Qt::QueuedConnection);
}

// Gives the models a way to wait until the window has drawn once more. Without a window the wait
// ends at once.
FrameWaiter DesktopShell::frameWaiter()
{
    return [this]() -> QCoro::Task<> {
        QPointer<QQuickWindow> shown = window();
        if (!shown)
            co_return;
        // Asks for a frame: a scene in which nothing changes may draw none, and the wait below
        // would not end.
        shown->update();
        co_await qCoro(shown.data(), &QQuickWindow::frameSwapped);
    };
}

void DesktopShell::openProductPage(int index)
{
    const auto &products = m_home->productCandidates();
    QQuickWindow *shown = window();
    // A request is dropped while a page is open, before the candidates are known, without a
    // window, or when the index is out of range: with three candidates only 0 to 2 pass.
    if (m_productPage || !products || index < 0 || index >= products->size() || !shown)
        return;
    // Shared by the page and the download callbacks of its updators, so it lasts until the last of
    // them lets go.
    auto repository = std::make_shared<releases::S3ReleaseRepository>();
    ProductPageServices services;
    services.waitForFrame = frameWaiter();
    services.notifications = &NotificationService::instance();
    services.settings = m_settings;
    services.internalMode = m_internalMode;
    services.repository = repository;
    services.createUpdator = [repository](registry::HalvorineProduct product, QList<sapi::ScanResult> ports,
                                          services::NotificationSink *sink) {
        updator::ProductUpdatorServices environment;
        environment.notifications = sink;
        environment.download = [repository](releases::ManifestEntry entry, QString packageKey, registry::HalvorineProduct p) {
            return repository->download(entry.fileHash, entry.fileName, std::move(packageKey), p);
        };
        return std::make_unique<updator::ProductUpdator>(product, std::move(ports), std::move(environment));
    };
    services.saveLog = [] { return services::LoggingService::instance().saveLog(); };
    m_productPage = new ProductPageModel(products->at(index), std::move(services), this);
    connect(m_productPage, &ProductPageModel::closeRequested, this, &DesktopShell::closeProductPage);
    // The view is handed the model before open() starts its work.
    QMetaObject::invokeMethod(shown, "openProductPage", Q_ARG(QVariant, QVariant::fromValue<QObject *>(m_productPage.data())));
    m_productPage->open();
}

// Runs on a signal sent by the page itself, so the page must outlive this call and is deleted
// later from the event loop.
void DesktopShell::closeProductPage()
{
    if (!m_productPage)
        return;
    if (QQuickWindow *shown = window())
        QMetaObject::invokeMethod(shown, "closeProductPage");
    // The page and its updator go once the view has let go of them; the ports close with them.
    m_productPage->deleteLater();
    // Cleared at once although the deletion is still pending, so a new page can be opened and
    // runActive() no longer looks at the old one.
    m_productPage = nullptr;
}

namespace {
ManualUpdateDialogModel *runningManualFlash(const ManualUpdateLauncher *launcher)
{
    ManualUpdateDialogModel *manual = launcher ? launcher->dialogModel() : nullptr;
    return manual && manual->busy() ? manual : nullptr;
}

// From the start of the run (its download) until it has ended; its summary may stay shown.
UpdateProgressDialogModel *runningUpdate(const ProductPageModel *page)
{
    UpdateProgressDialogModel *progress = page && page->updating() ? page->updateDialog() : nullptr;
    // Either flag is enough, so a download counts as a run even while showAbort() is false.
    return progress && !progress->isClosed() && (progress->showAbort() || progress->downloading()) ? progress : nullptr;
}
} // namespace

bool DesktopShell::runActive() const
{
    return runningManualFlash(m_manualUpdate) || runningUpdate(m_productPage);
}

// Looks the runs up afresh with the helpers runActive() uses, since one may have ended since that
// was asked. Both kinds are checked, and with none running nothing happens.
void DesktopShell::stopRun()
{
    if (ManualUpdateDialogModel *manual = runningManualFlash(m_manualUpdate))
        manual->abort();
    if (UpdateProgressDialogModel *progress = runningUpdate(m_productPage))
        progress->abortUpdate();
}

// Builds none of the models, so it works without settings or services. makeEngine() replaces an
// engine left from before.
void DesktopShell::showStartupError(const QString &heading, const QString &detail)
{
    makeEngine();
    m_engine->setInitialProperties({{QStringLiteral("heading"), heading}, {QStringLiteral("detail"), detail}});
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Halvorine/Ui/qml/StartupErrorWindow.qml")));
    if (!window())
        throw Error(QStringLiteral("The start-up error window could not be loaded"));
}

// Null before an engine exists, when loading produced no root object, or when the root is not a
// window; callers test for it.
QQuickWindow *DesktopShell::window() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
}

QString DesktopShell::windowTitle() const
{
    QQuickWindow *shown = window();
    return shown ? shown->title() : QString();
}

} // namespace hv::ui
