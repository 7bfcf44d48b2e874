/*
 * Runs the release selector's two fetches as coroutines and keeps their results as the state
 * behind the lists and the label. load() stores the release list, then fetches the default
 * release's manifest and hands the finished selection to the callback; select() later replaces
 * that selection with another release and its manifest. unlockPatch() and the list methods work on
 * the stored release list, so they have nothing to offer until load() has fetched one. Either
 * coroutine may resume after the object is gone, so both check a guarded pointer before touching
 * members again.
 */
#include "releases/release_catalogue.h"

#include "services/notification_sink.h"
#include "releases/release_errors.h"
#include "releases/release_failure_cause.h"
#include "releases/release_lists.h"
#include "releases/s3_release_repository.h"
#include "services/logger_names.h"

#include <QPointer>

namespace hv::releases {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::releaseSelector);
}

// The values are used as row numbers in the text tables below, so their order must match the rows:
// network 0, http 1, other 2.
enum class FailureClass { network, http, other };

// Goes by the dynamic type of the exception, so a class derived from one of the two tested types
// is counted with it.
FailureClass classify(const std::exception &e)
{
    if (dynamic_cast<const ReleaseNetworkError *>(&e))
        return FailureClass::network;
    if (dynamic_cast<const ReleaseHttpError *>(&e))
        return FailureClass::http;
    return FailureClass::other;
}

// The warning holds a %1 that takes the error's text for the log; the notification is used as it
// stands.
struct FailureTexts {
    const char *warning;
    const char *notification;
};

// Indexed by FailureClass.
constexpr FailureTexts kLoadFailures[] = {
    {"Network error fetching releases: %1", "No internet connection. Could not fetch release data."},
    {"HTTP error fetching releases: %1", "Failed to fetch releases from server."},
    {"Error fetching releases: %1", "Failed to load releases."},
};
constexpr FailureTexts kSelectFailures[] = {
    {"Network error selecting release: %1", "No internet connection. Could not load release."},
    {"HTTP error selecting release: %1", "Failed to fetch release manifest from server."},
    {"Error selecting release: %1", "Failed to load release."},
};

// The cause of a failed load in a sentence for the page: what could not be had and why.
QString loadFailureSentence(const std::exception &e)
{
    switch (classify(e)) {
    case FailureClass::network: return QStringLiteral("Cannot reach the release server: ") + releaseFailureSentence(e);
    case FailureClass::http: return QStringLiteral("The release server did not send the release list: ") + releaseFailureSentence(e);
    case FailureClass::other: break;
    }
    return QStringLiteral("Could not load the releases: ") + releaseFailureSentence(e);
}

// Logs the failure and returns the user's words for it.
QString logFailure(const FailureTexts (&table)[3], const std::exception &e)
{
    // The parameter type admits only tables of exactly three rows, so each FailureClass value has
    // one; an HTTP error, for example, takes row 1.
    const FailureTexts &texts = table[int(classify(e))];
    log().warning(QString::fromLatin1(texts.warning).arg(services::errorText(e)), services::errorText(e));
    return QString::fromLatin1(texts.notification);
}
} // namespace

ReleaseCatalogue::ReleaseCatalogue(registry::HalvorineProduct product, std::shared_ptr<S3ReleaseRepository> repository,
                                   bool internalMode, services::NotificationSink *notifications, SelectionCallback onSelection,
                                   QObject *parent)
    : QObject(parent), m_product(product), m_repository(std::move(repository)), m_internalMode(internalMode),
      m_notifications(notifications), m_onSelection(std::move(onSelection))
{
}

ReleaseCatalogue::~ReleaseCatalogue() = default;

// The flags are reset before the first wait, but m_file and m_selection keep their earlier values
// until a fetch replaces them or the load fails. During a reload label() therefore still shows the
// earlier selection, while canOpen() is already false.
QCoro::Task<> ReleaseCatalogue::load()
{
    // Turns null when the QObject is destroyed, which the bare this pointer could not show after a
    // wait.
    QPointer<ReleaseCatalogue> self(this);
    // The repository stays alive for this call even if the selector goes away meanwhile.
    const std::shared_ptr<S3ReleaseRepository> repository = m_repository;
    // Copied because the second fetch needs it after a wait, when the member may no longer exist.
    const registry::HalvorineProduct product = m_product;
    m_loading = true;
    m_loadFailed = false;
    m_failureText.clear();
    // These carry the texts out of the handler, since the exception itself ends with it.
    QString failure;
    QString sentence;
    try {
        ReleasesFile file = co_await repository->fetchReleases(product);
        if (self)
            m_file = file;
        // From here to the next check only locals are used, as the catalogue may be gone; this is
        // why m_file was given a copy and the local list was kept.
        const qsizetype patches = std::count_if(file.releases.begin(), file.releases.end(),
                                                [](const ReleaseEntry &r) { return r.channel == ReleaseChannel::patch; });
        log().info(QStringLiteral("ReleasesFile fetched: product=%1, packages=%2, patches=%3")
                       .arg(registry::productText(file.product), QString::number(file.releases.size()),
                            QString::number(patches)));
        // Having no default release is thrown as an error, so that it ends in the same handler as
        // a failed fetch.
        const std::optional<ReleaseEntry> chosen = releaseLists::defaultRelease(file.releases);
        if (!chosen)
            throw StateError(QStringLiteral("No packages available for this product."));
        PackageManifest manifest = co_await repository->fetchManifest(product, chosen->packageKey);
        log().info(QStringLiteral("Default manifest loaded: entries=%1").arg(manifest.size()));
        if (!self)
            co_return;
        // The release is stored together with its manifest only once both are at hand, so a
        // selection never lacks its manifest. A default release without a channel is filed under
        // the release category.
        m_selection = ReleaseSelection{*chosen, std::move(manifest), categoryOf(chosen->channel)};
        m_loading = false;
        report(m_selection);
        co_return;
    } catch (const std::exception &e) {
        // Logged before the check below, so a failure is on record even when the catalogue has
        // gone; neither function uses a member.
        failure = logFailure(kLoadFailures, e);
        sentence = loadFailureSentence(e);
    }
    if (!self)
        co_return;
    m_loading = false;
    m_loadFailed = true;
    m_failureText = sentence;
    // Unlike a failed select(), a failed load drops the earlier selection, and the callback is
    // told so with an empty value. The release list may still be set if only the manifest failed;
    // m_loadFailed then keeps canOpen() false.
    m_selection.reset();
    if (m_notifications)
        m_notifications->postError(failure);
    report(std::nullopt);
}

// The arguments are taken by value so that the coroutine owns them across the wait. On failure the
// earlier selection stays in place and the callback is not called; only the notification tells the
// user.
QCoro::Task<> ReleaseCatalogue::select(ReleaseEntry release, ReleaseCategory category)
{
    QPointer<ReleaseCatalogue> self(this);
    const std::shared_ptr<S3ReleaseRepository> repository = m_repository;
    m_loading = true;
    QString failure;
    try {
        PackageManifest manifest = co_await repository->fetchManifest(m_product, release.packageKey);
        log().info(QStringLiteral("Manifest loaded for %1: entries=%2").arg(release.name, QString::number(manifest.size())));
        if (!self)
            co_return;
        m_selection = ReleaseSelection{std::move(release), std::move(manifest), category};
        m_loading = false;
        report(m_selection);
        co_return;
    } catch (const std::exception &e) {
        failure = logFailure(kSelectFailures, e);
    }
    if (!self)
        co_return;
    m_loading = false;
    if (m_notifications)
        m_notifications->postError(failure);
}

// Only the first patch with a matching name is unlocked, and it is remembered by package key.
// Spaces around the text and letter case do not count: " Fix-A " finds a patch named "fix-a".
// Unlocking it again changes nothing, and load() does not clear the set.
std::optional<QString> ReleaseCatalogue::unlockPatch(const QString &text)
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return QStringLiteral("Enter a patch ID.");
    if (!m_file)
        return QStringLiteral("Release metadata is not loaded yet. Try again.");
    for (const ReleaseEntry &r : m_file->releases) {
        if (r.channel == ReleaseChannel::patch && r.name.toLower() == wanted.toLower()) {
            m_unlockedPatches.insert(r.packageKey);
            log().info(QStringLiteral("Unlocked patch %1 (%2)").arg(r.name, r.packageKey));
            return std::nullopt;
        }
    }
    return QStringLiteral("Patch ID invalid");
}

// Like the three methods below, works the list out anew from m_file on each call and gives an
// empty one before a list has been fetched.
QList<ReleaseEntry> ReleaseCatalogue::releaseList() const
{
    return m_file ? releaseLists::releaseCategory(m_file->releases) : QList<ReleaseEntry>();
}

QList<ReleaseEntry> ReleaseCatalogue::betaList() const
{
    return m_file ? releaseLists::beta(m_file->releases) : QList<ReleaseEntry>();
}

// Passes the unlocked keys as they stand now, so callers should ask again after unlockPatch().
QList<ReleaseEntry> ReleaseCatalogue::patchList() const
{
    return m_file ? releaseLists::patches(m_file->releases, m_unlockedPatches, m_internalMode) : QList<ReleaseEntry>();
}

QList<ReleaseEntry> ReleaseCatalogue::internalList() const
{
    return m_file ? releaseLists::internal(m_file->releases, m_internalMode) : QList<ReleaseEntry>();
}

// The order of the checks matters: a failed load hides everything else, and an existing selection
// is shown even while another is loading.
QString ReleaseCatalogue::label() const
{
    if (m_loadFailed)
        return QStringLiteral("Failed to load releases");
    if (!m_selection)
        return m_loading ? QStringLiteral("Loading...") : QStringLiteral("Select Release");
    const ReleaseEntry &r = m_selection->release;
    switch (m_selection->category) {
    case ReleaseCategory::release: {
        // With a first listed release of version 2.1.0, selecting it gives "Latest - 2.1.0"; a
        // later one in the list shows its version alone.
        const QList<ReleaseEntry> list = releaseList();
        if (!list.isEmpty() && list.first().packageKey == r.packageKey)
            return QStringLiteral("Latest - %1").arg(r.version);
        return r.version;
    }
    case ReleaseCategory::beta: return QStringLiteral("Beta - %1").arg(r.name);
    case ReleaseCategory::patch: return QStringLiteral("Patch - %1").arg(r.name);
    case ReleaseCategory::internal: return QStringLiteral("Internal - %1").arg(r.name);
    }
    return {};
}

// Takes a copy, so the value the callback sees stays unchanged even if the callback causes
// m_selection to be replaced.
void ReleaseCatalogue::report(std::optional<ReleaseSelection> selection)
{
    if (m_onSelection)
        m_onSelection(selection);
}

} // namespace hv::releases
