/*
 * Feeds the log view in batches and runs the developer actions. Arriving records gather in
 * m_pending until a single-shot timer calls flush(), which filters them by the chosen level and
 * appends what is left to m_lines; a level change rebuilds m_lines from the logging service's own
 * records instead. While m_autoScroll is set, both paths send the view to its end after a frame
 * wait. An action without the service it works on returns without effect.
 */
#include "ui/developer/developer_window_model.h"

#include "services/log_saving.h"
#include "services/logger_names.h"
#include "services/logging_service.h"
#include "ui/shell/developer_hook.h"
#include "ui/shell/notification_service.h"

#include <QPointer>

namespace hv::ui {

using services::LogLevel;

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::devWindow);
}

struct LevelChoice {
    const char *name;
    LogLevel level;
};
constexpr LevelChoice kLevels[] = {
    {"ALL", LogLevel::All},   {"FINEST", LogLevel::Finest},   {"FINER", LogLevel::Finer},   {"FINE", LogLevel::Fine},
    {"INFO", LogLevel::Info}, {"WARNING", LogLevel::Warning}, {"SEVERE", LogLevel::Severe},
};
} // namespace

DeveloperWindowModel::DeveloperWindowModel(DeveloperWindowServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(m_services.batchInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, &DeveloperWindowModel::flush);
    if (m_services.logging) {
        // Records logged before the panel opened are taken from the service here; later ones
        // arrive through recordLogged and the batch timer.
        m_lines.reset(filtered(m_services.logging->records()));
        connect(m_services.logging, &services::LoggingService::recordLogged, this, &DeveloperWindowModel::recordArrived);
    }
}

DeveloperWindowModel::~DeveloperWindowModel() = default;

QStringList DeveloperWindowModel::levelNames()
{
    QStringList names;
    for (const LevelChoice &choice : kLevels)
        names << QString::fromLatin1(choice.name);
    return names;
}

LogLevel DeveloperWindowModel::levelAt(int index)
{
    // An index outside the table reads as ALL, so a bad index widens the view instead of reading
    // past the array.
    if (index < 0 || index >= int(std::size(kLevels)))
        return LogLevel::All;
    return kLevels[index].level;
}

std::vector<services::LogRecord> DeveloperWindowModel::filtered(const std::vector<services::LogRecord> &records) const
{
    // The level is looked up on each call, so a batch is judged by the filter in force when it is
    // flushed. Index 5, for example, is WARNING: a record stays when its level value is at least
    // WARNING's.
    const int threshold = services::levelValue(levelAt(m_levelIndex));
    std::vector<services::LogRecord> kept;
    if (threshold <= 0) {
        kept = records;
        return kept;
    }
    for (const services::LogRecord &record : records) {
        if (services::levelValue(record.level) >= threshold)
            kept.push_back(record);
    }
    return kept;
}

void DeveloperWindowModel::setLevelIndex(int index)
{
    if (index < 0 || index >= int(std::size(kLevels)) || index == m_levelIndex)
        return;
    // The waiting batch is dropped, not flushed: the reset below reads the service's records
    // afresh, and a batch appended on top of them could show the same records twice.
    m_flushTimer.stop();
    m_pending.clear();
    m_levelIndex = index;
    emit levelIndexChanged();
    m_lines.reset(m_services.logging ? filtered(m_services.logging->records()) : std::vector<services::LogRecord>{});
    if (m_autoScroll)
        scrollToEndAfterFrame();
}

void DeveloperWindowModel::recordArrived(const services::LogRecord &record)
{
    m_pending.push_back(record);
    // A running timer is not restarted, so a steady stream of records cannot keep putting the
    // flush off. With a 75 ms interval, records at 0, 30 and 60 ms reach the view together at
    // about 75 ms.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void DeveloperWindowModel::flush()
{
    std::vector<services::LogRecord> kept = filtered(m_pending);
    m_pending.clear();
    // A batch that is filtered away entirely changes neither the list nor the scroll position.
    if (kept.empty())
        return;
    m_lines.append(std::move(kept));
    if (m_autoScroll)
        scrollToEndAfterFrame();
}

bool DeveloperWindowModel::hookSet() const
{
    return DeveloperHook::isSet();
}

void DeveloperWindowModel::shown()
{
    scrollToEndAfterFrame();
}

void DeveloperWindowModel::scrollToEndAfterFrame()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    scrollAfterFrame();
}

QCoro::Task<> DeveloperWindowModel::scrollAfterFrame()
{
    // The panel may close and delete this model during the frame wait; the guarded pointer then
    // turns null and the signal is skipped. Without a waiter the signal goes out at once.
    QPointer<DeveloperWindowModel> self(this);
    if (m_services.waitForFrame)
        co_await m_services.waitForFrame();
    if (self)
        emit self->scrollToEnd();
}

void DeveloperWindowModel::userScrolled(double distanceFromEnd)
{
    // This only switches auto-scroll off: 20 pixels from the end still counts as being there, 21
    // does not. Scrolling back does not switch it on again; resumeAutoScroll() does.
    if (distanceFromEnd > kAutoScrollSlack && m_autoScroll) {
        m_autoScroll = false;
        emit autoScrollChanged();
    }
}

void DeveloperWindowModel::resumeAutoScroll()
{
    if (!m_autoScroll) {
        m_autoScroll = true;
        emit autoScrollChanged();
    }
    emit scrollToEnd();
}

void DeveloperWindowModel::copyLog()
{
    if (m_services.setClipboard)
        m_services.setClipboard(m_lines.text());
}

void DeveloperWindowModel::downloadLog()
{
    save();
}

void DeveloperWindowModel::save()
{
    NotificationService *notifications = m_services.notifications;
    // The outcome is told only through a notification, so without that service nothing is saved
    // either.
    if (!m_services.logging || !notifications)
        return;
    const services::LogSaveNotice notice = services::saveLogForUser(
        [logging = m_services.logging] { return logging->saveLog(); }, log(), QStringLiteral("Downloaded log to %1"));
    if (notice.saved)
        notifications->info(notice.text);
    else
        notifications->error(notice.text);
}

void DeveloperWindowModel::decryptCustomerLog()
{
    // decrypt() sets the flag before it first suspends, so a second request while the picker is
    // open ends here.
    if (m_decrypting)
        return;
    decrypt();
}

QCoro::Task<> DeveloperWindowModel::decrypt()
{
    // Everything needed after the picker answers is copied to locals, because the model and its
    // m_services may be gone by then. A chosen file is still decrypted in that case, only without
    // a notification. The two raw pointers must outlive the wait.
    QPointer<DeveloperWindowModel> self(this);
    std::shared_ptr<FilePicker> picker = m_services.picker;
    NotificationService *notifications = m_services.notifications;
    services::LoggingService *logging = m_services.logging;
    if (!picker || !logging)
        co_return;
    m_decrypting = true;
    emit busyChanged();
    QStringList extensions;
    extensions << QStringLiteral("txt") << QStringLiteral("log");
    QCoro::Task<std::optional<QString>> picking = picker->pickFile(QStringLiteral("Select encrypted customer log"), extensions);
    const std::optional<QString> chosen = co_await std::move(picking);
    if (chosen) {
        try {
            const QString output = logging->decryptCustomerLog(*chosen);
            if (self && notifications)
                notifications->info(QStringLiteral("Decrypted log saved to %1").arg(output));
        } catch (const std::exception &e) {
            log().severe(QStringLiteral("Failed to decrypt customer log: %1").arg(*chosen), services::errorTextForm(e));
            if (self && notifications)
                notifications->error(QStringLiteral("Failed to decrypt customer log."));
        }
    }
    if (self) {
        self->m_decrypting = false;
        emit self->busyChanged();
    }
}

void DeveloperWindowModel::clearFirmwareCache()
{
    if (m_clearing || !m_services.clearFirmwareCache)
        return;
    // The cache is cleared synchronously, so the flag stops a re-entrant call, such as one from a
    // busyChanged handler. A std::exception is logged and reported here, which lets the flag be
    // reset below.
    m_clearing = true;
    emit busyChanged();
    try {
        m_services.clearFirmwareCache();
        if (m_services.notifications)
            m_services.notifications->info(QStringLiteral("Firmware cache cleared."));
    } catch (const std::exception &e) {
        log().severe(QStringLiteral("Failed to clear firmware cache."), services::errorTextForm(e));
        if (m_services.notifications)
            m_services.notifications->error(QStringLiteral("Failed to clear firmware cache."));
    }
    m_clearing = false;
    emit busyChanged();
}

void DeveloperWindowModel::showOtaDialog()
{
    // HomePageModel installs this hook; running it starts that model's forced update check, which
    // opens the dialog there.
    DeveloperHook::run();
}

} // namespace hv::ui
