/*
 * Drives the release selector by combining catalogue state with its own panel, beta and
 * patch-entry state. Rows and tabs are computed afresh on each read, so a state change needs only
 * a signal to reach the screen. Loading, selecting and unlocking are coroutines that announce
 * their progress, wait, and check that the model still exists before touching it again. Opening
 * the panel fixes its side and tab set, which later placement and tab calls rely on.
 */
#include "ui/releases/release_selector_model.h"

#include <algorithm>

#include "releases/s3_release_repository.h"
#include "services/settings.h"

#include <QPointer>
#include <QVariantMap>

namespace hv::ui {

using releases::ReleaseCategory;
using releases::ReleaseEntry;

namespace {
constexpr int kReleasesTab = 0;
constexpr int kBetaTab = 1;
constexpr int kInternalTab = 2;
} // namespace

ReleaseSelectorModel::ReleaseSelectorModel(registry::HalvorineProduct product, Services services,
                                           releases::ReleaseCatalogue::SelectionCallback onSelection, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    m_catalogue = std::make_unique<releases::ReleaseCatalogue>(
        product, m_services.repository, m_services.internalMode, m_services.notifications,
        [this, onSelection = std::move(onSelection)](const std::optional<releases::ReleaseSelection> &selection) {
            emit changed();
            if (onSelection)
                onSelection(selection);
        });
    m_waitTicker.setInterval(1000);
    connect(&m_waitTicker, &QTimer::timeout, this, [this] {
        // The ticker also stops itself once no load is running, and the signal after it lets the
        // waiting text clear.
        if (!m_catalogue->isLoading())
            m_waitTicker.stop();
        emit waitingTextChanged();
    });
    if (m_services.settings)
        connect(m_services.settings, &services::Settings::changed, this, [this](const QString &key) {
            // Other settings do not affect this model, so only the beta key triggers a refresh.
            if (key == services::Settings::kIsBetaUser)
                emit changed();
        });
}

ReleaseSelectorModel::~ReleaseSelectorModel() = default;

void ReleaseSelectorModel::start()
{
    // The returned task can be dropped because a QCoro coroutine starts at once and runs on
    // without its task object.
    load();
}

QCoro::Task<> ReleaseSelectorModel::load()
{
    QPointer<ReleaseSelectorModel> self(this);
    m_loadingFor.start();
    m_waitTicker.start();
    // The task runs up to its first suspension before the signal goes out, so bindings read the
    // catalogue's state after the load has begun.
    auto task = m_catalogue->load();
    emit changed(); // the spinner
    co_await std::move(task);
    if (!self)
        co_return;
    m_waitTicker.stop();
    emit changed();
    emit waitingTextChanged();
}

void ReleaseSelectorModel::retry()
{
    // Only a finished, failed load may be repeated, which keeps a second click from starting a
    // parallel one.
    if (m_catalogue->isLoading() || !m_catalogue->loadFailed())
        return;
    load();
}

QString ReleaseSelectorModel::waitingText() const
{
    if (!m_catalogue->isLoading() || !m_loadingFor.isValid())
        return {};
    // Whole seconds, rounded down: 4999 ms gives 4 and stays quiet, 5000 ms gives 5 and shows the
    // text.
    const qint64 seconds = m_loadingFor.elapsed() / 1000;
    if (seconds < kQuietWait.count())
        return {};
    return QStringLiteral("Still waiting for the release server… %1 s").arg(seconds);
}

bool ReleaseSelectorModel::opensBelow(const QRectF &button, qreal windowHeight)
{
    return windowHeight - button.bottom() >= kMinimumHeightBelow;
}

QPointF ReleaseSelectorModel::panelPosition(const QRectF &button, const QSizeF &panel, bool below)
{
    if (below)
        return {button.left(), button.bottom() + kPanelGap};
    return {button.right() + kPanelGap, button.center().y() - panel.height() / 2};
}

QPointF ReleaseSelectorModel::panelPositionInside(const QRectF &button, const QSizeF &panel, bool below,
                                                  const QSizeF &window)
{
    QPointF at = panelPosition(button, panel, below);
    const qreal right = window.width() - kWindowMargin;
    if (!below && at.x() + panel.width() > right) {
        // For a button from 700 to 780, a panel 300 wide and a window 1000 wide, the right side
        // would end at 1084, past 992. The left side starts at 700 - 4 - 300 = 396, which is at
        // least 8, so it is used.
        if (button.left() - kPanelGap - panel.width() >= kWindowMargin) {
            at.setX(button.left() - kPanelGap - panel.width());
        } else {
            const bool roomUnder = button.bottom() + kPanelGap + panel.height() <= window.height() - kWindowMargin;
            // Above is chosen only when the panel does not fit under the button but does fit over
            // it. If neither fits it goes under, and the clamp below moves it in.
            at = roomUnder || button.top() - kPanelGap - panel.height() < kWindowMargin
                ? QPointF(button.left(), button.bottom() + kPanelGap)
                : QPointF(button.left(), button.top() - kPanelGap - panel.height());
        }
    }
    const auto inside = [](qreal v, qreal size, qreal limit) {
        // With a limit of 800 and a size of 300, a position of 600 becomes 492. The outer max wins
        // for a panel larger than the window, keeping its top left edge at the margin.
        return std::max(kWindowMargin, std::min(v, limit - kWindowMargin - size));
    };
    return {inside(at.x(), panel.width(), window.width()), inside(at.y(), panel.height(), window.height())};
}

int ReleaseSelectorModel::firstTab(std::optional<ReleaseCategory> category, bool internalMode)
{
    if (!category)
        return kReleasesTab;
    switch (*category) {
    case ReleaseCategory::release: return kReleasesTab;
    case ReleaseCategory::beta:
    case ReleaseCategory::patch: return kBetaTab;
    // Without internal mode there is no third tab, so an internal selection falls back to the beta
    // tab.
    case ReleaseCategory::internal: return internalMode ? kInternalTab : kBetaTab;
    }
    return kReleasesTab;
}

QStringList ReleaseSelectorModel::tabs() const
{
    QStringList names{QStringLiteral("Releases"), QStringLiteral("Beta")};
    // Uses the mode remembered when the panel opened, so the tabs cannot change under an open
    // panel.
    if (m_panelInternal)
        names << QStringLiteral("Internal");
    return names;
}

void ReleaseSelectorModel::setCurrentTab(int tab)
{
    if (tab < 0 || tab >= tabs().size() || tab == m_currentTab)
        return;
    m_currentTab = tab;
    emit changed();
}

QVariantList ReleaseSelectorModel::rows(const QList<ReleaseEntry> &list, const QString &firstChip, const QString &chip,
                                        qsizetype chipFrom) const
{
    const auto &selection = m_catalogue->selection();
    QVariantList out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The first-row chip takes precedence over the general one. An empty general chip leaves
        // the remaining rows unmarked, whatever chipFrom is.
        const QString rowChip = i == 0 && !firstChip.isEmpty() ? firstChip : i >= chipFrom ? chip : QString();
        out << QVariantMap{{QStringLiteral("name"), list[i].name},
                           {QStringLiteral("checked"), selection && selection->release.packageKey == list[i].packageKey},
                           {QStringLiteral("chip"), rowChip}};
    }
    return out;
}

QVariantList ReleaseSelectorModel::releaseRows() const
{
    return rows(m_catalogue->releaseList(), QStringLiteral("latest"), QString(), 0);
}

QVariantList ReleaseSelectorModel::betaRows() const
{
    const QList<ReleaseEntry> beta = m_catalogue->betaList();
    // Patches follow the betas, so the beta count is the first patch row: with 2 betas, row 2
    // onwards carries the chip. choose() relies on this order.
    return rows(beta + m_catalogue->patchList(), QString(), QStringLiteral("patch"), beta.size());
}

QVariantList ReleaseSelectorModel::internalRows() const
{
    return rows(m_catalogue->internalList(), QString(), QString(), 0);
}

bool ReleaseSelectorModel::betaUser() const
{
    // The local flag counts only when there are no settings, though joinBeta() and leaveBeta()
    // update it in both cases.
    return m_services.settings ? m_services.settings->isBetaUser() : m_localBeta;
}

void ReleaseSelectorModel::togglePanel(qreal x, qreal y, qreal width, qreal height, qreal windowHeight)
{
    if (m_panelOpen) {
        closePanel();
        return;
    }
    if (!enabled())
        return;
    // Decided once per opening; placePanel() reuses it, so resizing the window does not flip an
    // open panel between below and beside.
    m_panelBelow = opensBelow(QRectF(x, y, width, height), windowHeight);
    m_panelInternal = m_catalogue->internalMode();
    const auto &selection = m_catalogue->selection();
    m_currentTab = firstTab(selection ? std::optional(selection->category) : std::nullopt, m_panelInternal);
    m_panelOpen = true;
    emit changed();
}

void ReleaseSelectorModel::closePanel()
{
    if (!m_panelOpen)
        return;
    m_panelOpen = false;
    emit changed();
}

QPointF ReleaseSelectorModel::placePanel(qreal x, qreal y, qreal width, qreal height, qreal panelWidth,
                                         qreal panelHeight, qreal windowWidth, qreal windowHeight) const
{
    return panelPositionInside(QRectF(x, y, width, height), QSizeF(panelWidth, panelHeight), m_panelBelow,
                               QSizeF(windowWidth, windowHeight));
}

void ReleaseSelectorModel::choose(const QString &list, int index)
{
    QList<ReleaseEntry> entries;
    ReleaseCategory category = ReleaseCategory::release;
    if (list == QLatin1String("release")) {
        entries = m_catalogue->releaseList();
    } else if (list == QLatin1String("internal")) {
        entries = m_catalogue->internalList();
        category = ReleaseCategory::internal;
    } else if (list == QLatin1String("beta")) {
        const QList<ReleaseEntry> beta = m_catalogue->betaList();
        entries = beta + m_catalogue->patchList();
        category = index < beta.size() ? ReleaseCategory::beta : ReleaseCategory::patch;
    }
    // An unknown list name leaves the entries empty, so every index is rejected here.
    if (index < 0 || index >= entries.size())
        return;
    // The entries are a local copy, so the chosen one stays valid whatever listeners do when the
    // panel closes.
    closePanel();
    select(entries[index], category);
}

QCoro::Task<> ReleaseSelectorModel::select(ReleaseEntry release, ReleaseCategory category)
{
    QPointer<ReleaseSelectorModel> self(this);
    auto task = m_catalogue->select(std::move(release), category);
    emit changed();
    co_await std::move(task);
    if (self)
        emit changed();
}

void ReleaseSelectorModel::joinBeta()
{
    if (m_services.settings)
        m_services.settings->setBetaUser(true);
    m_localBeta = true;
    emit changed();
}

void ReleaseSelectorModel::leaveBeta()
{
    if (m_services.settings)
        m_services.settings->setBetaUser(false);
    m_localBeta = false;
    emit changed();
}

void ReleaseSelectorModel::togglePatchEntry()
{
    if (m_busy)
        return;
    m_patchEntryShown = !m_patchEntryShown;
    m_errorText.clear();
    m_confirmationText.clear();
    emit changed();
}

void ReleaseSelectorModel::addPatch(const QString &text)
{
    if (m_busy)
        return;
    unlock(text.trimmed());
}

QCoro::Task<> ReleaseSelectorModel::unlock(QString text)
{
    QPointer<ReleaseSelectorModel> self(this);
    m_errorText.clear();
    m_confirmationText.clear();
    // Set before the wait so that addPatch() and togglePatchEntry() are refused until the unlock
    // has finished.
    m_busy = true;
    emit changed();
    if (m_services.waitForFrame) {
        // A local copy keeps the callable alive in the coroutine frame even if the model and its
        // services are deleted during the wait.
        const FrameWaiter wait = m_services.waitForFrame;
        co_await wait();
        if (!self)
            co_return;
    }
    const std::optional<QString> failure = m_catalogue->unlockPatch(text);
    m_busy = false;
    if (failure) {
        m_errorText = *failure;
    } else {
        // The entry stays open so that the confirmation under it is seen.
        m_confirmationText = kPatchUnlocked;
        emit patchAccepted();
    }
    emit changed();
}

} // namespace hv::ui
