#pragma once

#include "services/application_restarter.h"
#include "services/settings.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace hv::services {

// What the hidden password dialog does with the typed text: enter internal mode with the access
// code, leave it with an empty field, refuse anything else; then restart the application.
class InternalKeyEntry {
public:
    enum class Outcome { refused, entered, cleared };
    using Notify = std::function<void(const QString &message)>;

    InternalKeyEntry(Settings &settings, std::shared_ptr<ApplicationRestarter> restarter, Notify notifyError,
                     std::chrono::milliseconds restartDelay = std::chrono::seconds(1));

    // Stores or clears the key (the typed text is trimmed first); posts "Invalid license key"
    // for a wrong non-empty text, which changes nothing.
    Outcome apply(const QString &typed);

    // apply(), then for a stored or cleared key waits the restart delay and restarts; posts
    // "Failed to restart the app. Please restart manually." when the restart does not happen.
    QCoro::Task<Outcome> submit(QString typed);

private:
    Settings &m_settings;
    std::shared_ptr<ApplicationRestarter> m_restarter;
    Notify m_notifyError;
    std::chrono::milliseconds m_restartDelay;
};

} // namespace hv::services
