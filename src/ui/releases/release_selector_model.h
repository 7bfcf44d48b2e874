#pragma once

#include "registry/product_registration.h"
#include "releases/release_catalogue.h"
#include "ui/shell/frame_waiter.h"

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

namespace hv::services {
class NotificationSink;
class Settings;
} // namespace hv::services
namespace hv::releases {
class S3ReleaseRepository;
} // namespace hv::releases

namespace hv::ui {

// The release selector: the button (label, spinner, error state), the panel's placement and
// first tab, the release rows with their check mark and chips, the beta opt-in bound to the
// "isBetaUser" preference, patch entry with its busy state, errors and confirmation. The
// catalogue behind it loads and selects; the selection reaches the owner through its callback.
class ReleaseSelectorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
    // Why the releases could not be loaded (with Retry beside it on the page).
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    // While a load takes longer than kQuietWait: "Still waiting for the release server… 12 s".
    Q_PROPERTY(QString waitingText READ waitingText NOTIFY waitingTextChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY changed)
    Q_PROPERTY(bool panelBelow READ panelBelow NOTIFY changed)
    Q_PROPERTY(QStringList tabs READ tabs NOTIFY changed)
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY changed)
    Q_PROPERTY(QVariantList releaseRows READ releaseRows NOTIFY changed)
    Q_PROPERTY(QVariantList betaRows READ betaRows NOTIFY changed)
    Q_PROPERTY(QVariantList internalRows READ internalRows NOTIFY changed)
    Q_PROPERTY(bool betaUser READ betaUser NOTIFY changed)
    Q_PROPERTY(bool patchEntryShown READ patchEntryShown NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY changed)
public:
    static constexpr qreal kMinimumHeightBelow = 440;
    static constexpr qreal kPanelGap = 4;
    static inline const QString kBetaNotice = QStringLiteral(
        "Beta releases give you early access to the most recent firmware. Beta firmware is lightly tested and released "
        "with no guarantees. Use at your own risk. You can downgrade to stable firmware at any point. By using beta "
        "firmware you accept these risks.");
    static inline const QString kPatchUnlocked = QStringLiteral("Patch unlocked. Select it from the list above.");

    struct Services {
        std::shared_ptr<releases::S3ReleaseRepository> repository;
        services::Settings *settings = nullptr; // null: the beta choice lives only in this selector
        services::NotificationSink *notifications = nullptr;
        bool internalMode = false;
        // Lets a busy state reach the screen before work that follows it.
        FrameWaiter waitForFrame;

        // Taken from a page's or a dialog's own services (the same names), with `sink` for notices.
        template <typename Owner>
        static Services of(const Owner &owner, services::NotificationSink &sink)
        {
            return {owner.repository, owner.settings, &sink, owner.internalMode, owner.waitForFrame};
        }
    };

    ReleaseSelectorModel(registry::HalvorineProduct product, Services services,
                         releases::ReleaseCatalogue::SelectionCallback onSelection, QObject *parent = nullptr);
    ~ReleaseSelectorModel() override;

    // Loads the release list and the default release (its outcome reaches the callback).
    void start();

    // Where the panel goes for a button at `button` in a window `windowHeight` high: below it
    // with 440 px or more free under it, else to its right, centred on the button's middle.
    static bool opensBelow(const QRectF &button, qreal windowHeight);
    static QPointF panelPosition(const QRectF &button, const QSizeF &panel, bool below);
    // The same place kept inside the window: a panel that would leave it on the right opens on
    // the button's left instead, or under (or over) the button when neither side has room; what
    // still sticks out is moved in, 8 px from the window's edges.
    static QPointF panelPositionInside(const QRectF &button, const QSizeF &panel, bool below, const QSizeF &window);
    static constexpr qreal kWindowMargin = 8;
    // The tab a panel opens on for the current selection's category.
    static int firstTab(std::optional<releases::ReleaseCategory> category, bool internalMode);

    QString label() const { return m_catalogue->label(); }
    bool loading() const { return m_catalogue->isLoading(); }
    bool loadFailed() const { return m_catalogue->loadFailed(); }
    QString failureText() const { return m_catalogue->failureText(); }
    QString waitingText() const;
    static constexpr std::chrono::seconds kQuietWait{5};
    bool enabled() const { return m_catalogue->canOpen(); }
    bool panelOpen() const { return m_panelOpen; }
    bool panelBelow() const { return m_panelBelow; }
    QStringList tabs() const;
    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    QVariantList releaseRows() const;
    QVariantList betaRows() const;
    QVariantList internalRows() const;
    bool betaUser() const;
    bool patchEntryShown() const { return m_patchEntryShown; }
    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    QString confirmationText() const { return m_confirmationText; }
    releases::ReleaseCatalogue &catalogue() { return *m_catalogue; }

    // The button: opens the panel (placed for the button's window rectangle) or closes it.
    Q_INVOKABLE void togglePanel(qreal x, qreal y, qreal width, qreal height, qreal windowHeight);
    // The close icon, a click outside, or the panel going away.
    Q_INVOKABLE void closePanel();
    // Position of a panel of the given size for the button's current rectangle.
    Q_INVOKABLE QPointF placePanel(qreal x, qreal y, qreal width, qreal height, qreal panelWidth, qreal panelHeight,
                                   qreal windowWidth, qreal windowHeight) const;
    // A row of the "release", "beta" or "internal" list: closes the panel and selects it.
    Q_INVOKABLE void choose(const QString &list, int index);
    Q_INVOKABLE void joinBeta();
    Q_INVOKABLE void leaveBeta();
    Q_INVOKABLE void togglePatchEntry();
    // "Add Patch" or Enter in the field; ignored while an unlock runs.
    Q_INVOKABLE void addPatch(const QString &text);
    // Loads the releases again after a failed load; nothing while a load runs or after a good one.
    Q_INVOKABLE void retry();

signals:
    void changed();
    void waitingTextChanged();
    // A patch ID was unlocked: the field empties.
    void patchAccepted();

private:
    QCoro::Task<> load();
    QCoro::Task<> select(releases::ReleaseEntry release, releases::ReleaseCategory category);
    QCoro::Task<> unlock(QString text);
    QVariantList rows(const QList<releases::ReleaseEntry> &list, const QString &firstChip, const QString &chip,
                      qsizetype chipFrom) const;

    Services m_services;
    std::unique_ptr<releases::ReleaseCatalogue> m_catalogue;
    bool m_panelOpen = false;
    bool m_panelBelow = true;
    bool m_panelInternal = false;
    int m_currentTab = 0;
    bool m_localBeta = false;
    bool m_patchEntryShown = false;
    bool m_busy = false;
    QString m_errorText;
    QString m_confirmationText;
    // Since when the current load runs; ticks the waiting text once a second.
    QElapsedTimer m_loadingFor;
    QTimer m_waitTicker;
};

} // namespace hv::ui
