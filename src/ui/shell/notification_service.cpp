/*
 * Shows banners one after another: post queues a notification and shows it at once when nothing is
 * current, and dismissCurrent clears the current one and leaves the next to a zero timer.
 * m_current and m_advancePending together gate showNext, so it runs only with nothing current.
 */
#include "ui/shell/notification_service.h"

#include <QTimer>

namespace hv::ui {

std::chrono::milliseconds NotificationService::durationOf(NotificationType type)
{
    using namespace std::chrono_literals;
    switch (type) {
    case NotificationType::info:
        return 4s;
    case NotificationType::warn:
        return 5s;
    case NotificationType::error:
        return 6s;
    }
    return 4s;
}

NotificationService &NotificationService::instance()
{
    static NotificationService service;
    return service;
}

NotificationService::NotificationService(QObject *parent) : QObject(parent) {}

void NotificationService::post(const QString &message, NotificationType type)
{
    m_queue.enqueue({message, type, durationOf(type), m_nextSerial++});
    // During the gap after a dismissal a post only queues; the pending timer shows the head.
    if (!m_current && !m_advancePending)
        showNext();
}

void NotificationService::dismissCurrent()
{
    if (!m_current)
        return;
    m_current.reset();
    emit currentChanged();
    // An advance may already be waiting when a slot of currentChanged posted a banner that is now
    // dismissed too.
    if (m_advancePending)
        return;
    m_advancePending = true;
    QTimer::singleShot(0, this, [this] {
        m_advancePending = false;
        // A slot of currentChanged may have posted before the flag was set, and that banner must
        // stay.
        if (!m_current)
            showNext();
    });
}

void NotificationService::showNext()
{
    if (m_queue.isEmpty())
        return;
    m_current = m_queue.dequeue();
    emit currentChanged();
}

NotificationService::Kind NotificationService::kind() const
{
    if (!m_current)
        return Kind::None;
    switch (m_current->type) {
    case NotificationType::info:
        return Kind::Info;
    case NotificationType::warn:
        return Kind::Warn;
    case NotificationType::error:
        return Kind::Error;
    }
    return Kind::None;
}

QString NotificationService::kindName() const
{
    if (!m_current)
        return {};
    switch (m_current->type) {
    case NotificationType::info:
        return QStringLiteral("info");
    case NotificationType::warn:
        return QStringLiteral("warn");
    case NotificationType::error:
        return QStringLiteral("error");
    }
    return {};
}

} // namespace hv::ui
