#pragma once

#include "services/internal_key_entry.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <memory>

namespace hv::ui {

class NotificationService;

// The hidden password dialog. Its field starts empty: the stored key is kept only as a salted
// digest, so there is nothing to show. Submitting empty leaves internal mode.
class InternalKeyDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(bool restarting READ restarting NOTIFY restartingChanged)
public:
    InternalKeyDialogModel(services::Settings &settings, std::shared_ptr<services::ApplicationRestarter> restarter,
                           NotificationService &notifications, std::chrono::milliseconds restartDelay,
                           QObject *parent = nullptr);

    // "Submit and Restart" and Enter in the field.
    Q_INVOKABLE void submit(const QString &typed);
    bool restarting() const { return m_restarting; }

signals:
    void restartingChanged();

private:
    std::shared_ptr<services::InternalKeyEntry> m_entry;
    bool m_restarting = false;
};

} // namespace hv::ui
