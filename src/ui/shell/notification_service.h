#pragma once

#include <algorithm>
#include <QObject>
#include <QQueue>
#include <QString>

#include <chrono>
#include <optional>

namespace hv::ui {

enum class NotificationType { info, warn, error };

// One banner's worth: its text, kind and how long it stays.
struct AppNotification {
    QString message;
    NotificationType type = NotificationType::info;
    std::chrono::milliseconds duration{0};
    quint64 serial = 0;
};

// The process's one queue of banners: shown one at a time, in posting order, none dropped.
// The banner that shows the current notification calls dismissCurrent when it has gone.
class NotificationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY currentChanged)
    Q_PROPERTY(QString message READ message NOTIFY currentChanged)
    Q_PROPERTY(Kind kind READ kind NOTIFY currentChanged)
    Q_PROPERTY(int durationMs READ durationMs NOTIFY currentChanged)
    Q_PROPERTY(quint64 serial READ serial NOTIFY currentChanged)
    // Modal dialogs open now: while one is, the banner goes along the window's top edge (over the
    // dimmed header) instead of below the header, where it would cover the dialog's top.
    Q_PROPERTY(int dialogsOpen READ dialogsOpen NOTIFY dialogsOpenChanged)
public:
    // How long each kind stays on screen.
    static std::chrono::milliseconds durationOf(NotificationType type);

    // Created on first use, lives for the whole process.
    static NotificationService &instance();

    // What the current banner says: its colour and icon.
    enum class Kind { None, Info, Warn, Error };
    Q_ENUM(Kind)

    explicit NotificationService(QObject *parent = nullptr);

    Q_INVOKABLE void info(const QString &message) { post(message, NotificationType::info); }
    Q_INVOKABLE void warn(const QString &message) { post(message, NotificationType::warn); }
    Q_INVOKABLE void error(const QString &message) { post(message, NotificationType::error); }
    void post(const QString &message, NotificationType type);

    // Ends the current notification now and shows the next one on the next turn of the loop, so
    // the old banner is gone before a new one is made.
    Q_INVOKABLE void dismissCurrent();

    const std::optional<AppNotification> &current() const { return m_current; }
    qsizetype queued() const { return m_queue.size(); }

    bool active() const { return m_current.has_value(); }
    QString message() const { return m_current ? m_current->message : QString(); }
    Kind kind() const;
    // "info", "warn" or "error"; empty with nothing shown.
    QString kindName() const;
    int durationMs() const { return m_current ? int(m_current->duration.count()) : 0; }
    quint64 serial() const { return m_current ? m_current->serial : 0; }

    int dialogsOpen() const { return m_dialogsOpen; }
    Q_INVOKABLE void dialogOpened() { ++m_dialogsOpen; emit dialogsOpenChanged(); }
    Q_INVOKABLE void dialogClosed() { m_dialogsOpen = std::max(0, m_dialogsOpen - 1); emit dialogsOpenChanged(); }

signals:
    void currentChanged();
    void dialogsOpenChanged();

private:
    void showNext();

    QQueue<AppNotification> m_queue;
    std::optional<AppNotification> m_current;
    quint64 m_nextSerial = 1;
    bool m_advancePending = false;
    int m_dialogsOpen = 0;
};

} // namespace hv::ui
