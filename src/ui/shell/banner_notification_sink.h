#pragma once

#include "services/notification_sink.h"
#include "ui/shell/notification_service.h"

namespace hv::ui {

// The catalogue's and the updator's failures as banners: errors red, warnings orange.
class BannerNotificationSink : public services::NotificationSink {
public:
    explicit BannerNotificationSink(NotificationService &service) : m_service(service) {}
    void postError(const QString &message) override { m_service.error(message); }
    void postWarning(const QString &message) override { m_service.warn(message); }

private:
    NotificationService &m_service;
};

} // namespace hv::ui
