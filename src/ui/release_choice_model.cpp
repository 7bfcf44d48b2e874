/*
 * Presents the catalogue's four release lists as one flat, numbered choice. Reads join the lists
 * in a fixed order, and choosing splits the number back into a category by that same order, so
 * both sides must change together. Loading starts in the constructor. Every outcome is announced
 * through one change signal, while the catalogue's messages pass through the sink to the
 * notification service.
 */
#include "ui/release_choice_model.h"

#include "ui/notification_service.h"

#include <QPointer>

namespace hv::ui {

void ReleaseChoiceModel::Sink::postError(const QString &message)
{
    // Without a notification service the message is dropped silently.
    if (m_service)
        m_service->error(message);
}

void ReleaseChoiceModel::Sink::postWarning(const QString &message)
{
    if (m_service)
        m_service->warn(message);
}

ReleaseChoiceModel::ReleaseChoiceModel(registry::HalvorineProduct product,
                                       std::shared_ptr<releases::S3ReleaseRepository> repository, bool internalMode,
                                       NotificationService *notifications,
                                       releases::ReleaseCatalogue::SelectionCallback onSelection, QObject *parent)
    : QObject(parent), m_sink(notifications),
      m_catalogue(product, std::move(repository), internalMode, &m_sink,
                  [this, onSelection = std::move(onSelection)](const std::optional<releases::ReleaseSelection> &s) {
                      // Listeners on this model hear of a new selection before the owner's
                      // callback runs.
                      emit changed();
                      if (onSelection)
                          onSelection(s);
                  })
{
    // The pointer is passed as a parameter because parameters are copied into the coroutine frame,
    // whereas captures would die with the temporary lambda. After the wait it is null if the model
    // has been deleted.
    QPointer<ReleaseChoiceModel> self(this);
    [](QPointer<ReleaseChoiceModel> self) -> QCoro::Task<> {
        emit self->changed();
        co_await self->m_catalogue.load();
        if (self)
            emit self->changed();
    }(self);
}

ReleaseChoiceModel::~ReleaseChoiceModel() = default;

QList<releases::ReleaseEntry> ReleaseChoiceModel::entries() const
{
    return m_catalogue.releaseList() + m_catalogue.betaList() + m_catalogue.patchList() + m_catalogue.internalList();
}

QStringList ReleaseChoiceModel::releaseNames() const
{
    QStringList names;
    for (const releases::ReleaseEntry &entry : entries())
        names << (entry.name.isEmpty() ? entry.version : QStringLiteral("%1 (%2)").arg(entry.version, entry.name));
    return names;
}

int ReleaseChoiceModel::currentIndex() const
{
    const auto &selection = m_catalogue.selection();
    if (!selection)
        return -1;
    const QList<releases::ReleaseEntry> list = entries();
    for (int i = 0; i < list.size(); ++i) {
        // Entries are matched by package key, so a selection absent from all four lists gives -1,
        // the same as no selection.
        if (list.at(i).packageKey == selection->release.packageKey)
            return i;
    }
    return -1;
}

void ReleaseChoiceModel::choose(int index)
{
    const QList<releases::ReleaseEntry> list = entries();
    if (index < 0 || index >= list.size() || !canChoose())
        return;
    using releases::ReleaseCategory;
    // Running totals mark where each list ends. With 3 releases, 2 betas and 1 patch they are 3, 5
    // and 6, so index 4 is a beta, 5 a patch and 6 the first internal entry.
    const qsizetype released = m_catalogue.releaseList().size();
    const qsizetype betas = released + m_catalogue.betaList().size();
    const qsizetype patches = betas + m_catalogue.patchList().size();
    const ReleaseCategory category = index < released ? ReleaseCategory::release
                                     : index < betas  ? ReleaseCategory::beta
                                     : index < patches ? ReleaseCategory::patch
                                                       : ReleaseCategory::internal;
    QPointer<ReleaseChoiceModel> self(this);
    [](QPointer<ReleaseChoiceModel> self, releases::ReleaseEntry entry, releases::ReleaseCategory category) -> QCoro::Task<> {
        co_await self->m_catalogue.select(std::move(entry), category);
        if (self)
            emit self->changed();
    }(self, list.at(index), category);
}

} // namespace hv::ui
