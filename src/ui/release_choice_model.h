/*
 * Declares a model that owns its release catalogue and exposes it to QML as names plus an index.
 * All the properties share one change signal, so a single emission refreshes the label, list,
 * index and enabled state together.
 */
#pragma once

#include "registry/product_registration.h"
#include "releases/notification_sink.h"
#include "releases/release_catalogue.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace hv::ui {

class NotificationService;

// A plain choice among a product's published releases for the manual update dialog's Server
// tab: the release catalogue's default release at first, then any release of its list.
class ReleaseChoiceModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QStringList releaseNames READ releaseNames NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(bool canChoose READ canChoose NOTIFY changed)
public:
    ReleaseChoiceModel(registry::HalvorineProduct product, std::shared_ptr<releases::S3ReleaseRepository> repository,
                       bool internalMode, NotificationService *notifications,
                       releases::ReleaseCatalogue::SelectionCallback onSelection, QObject *parent = nullptr);
    ~ReleaseChoiceModel() override;

    QString label() const { return m_catalogue.label(); }
    QStringList releaseNames() const;
    int currentIndex() const;
    bool canChoose() const { return m_catalogue.canOpen(); }
    releases::ReleaseCatalogue &catalogue() { return m_catalogue; }

    Q_INVOKABLE void choose(int index);

signals:
    void changed();

private:
    // The joined list whose positions are the indexes used by releaseNames(), currentIndex() and
    // choose(); reordering it alone would make choose() assign wrong categories.
    QList<releases::ReleaseEntry> entries() const;

    class Sink : public releases::NotificationSink {
    public:
        explicit Sink(NotificationService *service) : m_service(service) {}
        void postError(const QString &message) override;
        void postWarning(const QString &message) override;

    private:
        NotificationService *m_service;
    };
    // Must stay declared before the catalogue, which receives its address on construction. Members
    // are destroyed in reverse order, so the sink also outlives the catalogue.
    Sink m_sink;
    releases::ReleaseCatalogue m_catalogue;
};

} // namespace hv::ui
