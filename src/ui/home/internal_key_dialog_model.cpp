#include "ui/home/internal_key_dialog_model.h"

#include "ui/shell/notification_service.h"

namespace hv::ui {

InternalKeyDialogModel::InternalKeyDialogModel(services::Settings &settings,
                                               std::shared_ptr<services::ApplicationRestarter> restarter,
                                               NotificationService &notifications,
                                               std::chrono::milliseconds restartDelay, QObject *parent)
    : QObject(parent),
      m_entry(std::make_shared<services::InternalKeyEntry>(
          settings, std::move(restarter), [&notifications](const QString &message) { notifications.error(message); },
          restartDelay))
{
    // A stored or cleared key is followed by the restart; further submits would only race it.
    connect(&settings, &services::Settings::changed, this, [this](const QString &key) {
        if (key == services::Settings::kLicenseKey && !m_restarting) {
            m_restarting = true;
            emit restartingChanged();
        }
    });
}

void InternalKeyDialogModel::submit(const QString &typed)
{
    if (m_restarting)
        return;
    // The entry outlives this dialog while it waits to restart: the frame holds it.
    [](std::shared_ptr<services::InternalKeyEntry> entry, QString text) -> QCoro::Task<> {
        co_await entry->submit(std::move(text));
    }(m_entry, typed);
}

} // namespace hv::ui
