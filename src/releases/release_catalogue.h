#pragma once

#include "registry/product_registration.h"
#include "releases/release_selection.h"
#include "releases/releases_file.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace hv::services {
class NotificationSink;
}

namespace hv::releases {

class S3ReleaseRepository;

// The release selector's state and rules without any interface: loads a product's release list
// and the default release's manifest, offers the category lists, selects releases, unlocks
// patches and names the selector's label. Failures are logged (logger ReleaseSelector) and
// posted to the notification sink.
class ReleaseCatalogue : public QObject {
    Q_OBJECT
public:
    using SelectionCallback = std::function<void(const std::optional<ReleaseSelection> &)>;

    ReleaseCatalogue(registry::HalvorineProduct product, std::shared_ptr<S3ReleaseRepository> repository,
                     bool internalMode, services::NotificationSink *notifications, SelectionCallback onSelection,
                     QObject *parent = nullptr);
    ~ReleaseCatalogue() override;

    // Fetches the release list, picks the default release and fetches its manifest.
    QCoro::Task<> load();
    // Fetches the manifest of a release picked from the list of `category`.
    QCoro::Task<> select(ReleaseEntry release, ReleaseCategory category);
    // Unlocks the patch whose name is the text (trimmed, any case): nothing on success, else why not.
    std::optional<QString> unlockPatch(const QString &text);

    QList<ReleaseEntry> releaseList() const;
    QList<ReleaseEntry> betaList() const;
    QList<ReleaseEntry> patchList() const;
    QList<ReleaseEntry> internalList() const;
    QString label() const;

    bool isLoading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    // Why the last load failed, as a sentence the user can act on ("Cannot reach the release
    // server: connection refused."); empty unless it failed.
    const QString &failureText() const { return m_failureText; }
    bool internalMode() const { return m_internalMode; }
    const std::optional<ReleasesFile> &releasesFile() const { return m_file; }
    const std::optional<ReleaseSelection> &selection() const { return m_selection; }
    // Whether the selector may be opened: loaded, neither loading nor failed.
    bool canOpen() const { return m_file && !m_loading && !m_loadFailed; }

private:
    void report(std::optional<ReleaseSelection> selection);

    registry::HalvorineProduct m_product;
    std::shared_ptr<S3ReleaseRepository> m_repository;
    bool m_internalMode;
    services::NotificationSink *m_notifications;
    SelectionCallback m_onSelection;

    std::optional<ReleasesFile> m_file;
    std::optional<ReleaseSelection> m_selection;
    bool m_loading = false;
    bool m_loadFailed = false;
    QString m_failureText;
    QSet<QString> m_unlockedPatches;
};

} // namespace hv::releases
