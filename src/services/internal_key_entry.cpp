/*
 * Applies the typed text to the stored key and then restarts the application, unless the text was
 * refused. submit() runs apply() first and stops there on a refusal; otherwise it syncs the
 * settings, waits and asks the restarter.
 */
#include "services/internal_key_entry.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace hv::services {

InternalKeyEntry::InternalKeyEntry(Settings &settings, std::shared_ptr<ApplicationRestarter> restarter,
                                   Notify notifyError, std::chrono::milliseconds restartDelay)
    : m_settings(settings), m_restarter(std::move(restarter)), m_notifyError(std::move(notifyError)),
      m_restartDelay(restartDelay)
{
}

InternalKeyEntry::Outcome InternalKeyEntry::apply(const QString &typed)
{
    const QString key = typed.trimmed();
    if (key.isEmpty()) {
        m_settings.clearInternalKey();
        return Outcome::cleared;
    }
    if (!m_settings.storeInternalKey(key)) {
        m_notifyError(QStringLiteral("Invalid license key"));
        return Outcome::refused;
    }
    return Outcome::entered;
}

QCoro::Task<InternalKeyEntry::Outcome> InternalKeyEntry::submit(QString typed)
{
    const Outcome outcome = apply(typed);
    if (outcome == Outcome::refused)
        co_return outcome;
    // Done before the restart, because the new process has to find the changed key.
    m_settings.sync();
    QTimer delay;
    delay.setSingleShot(true);
    delay.start(m_restartDelay);
    // Suspends the coroutine without blocking the event loop; this object must outlive the wait,
    // as its members are read afterwards.
    co_await delay;
    // A missing restarter counts as a failed restart, and the outcome of apply() is still
    // returned.
    if (!m_restarter || !m_restarter->restart())
        m_notifyError(QStringLiteral("Failed to restart the app. Please restart manually."));
    co_return outcome;
}

} // namespace hv::services
