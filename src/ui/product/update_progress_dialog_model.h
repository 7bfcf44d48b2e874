#pragma once

#include "flashing/flash_progress.h"
#include "updator/update_run_event.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <optional>

namespace hv::ui {

class NotificationService;

// The update progress dialog over an update run's events: the download, one row per module,
// the panel of the module being flashed (stage, percentage, attempt, elapsed time), prompts,
// the summary, and "Abort Update", "Done", "Download Log". Flash progress is followed for the
// current module only, and its redraws are gathered to at most one per frame.
class UpdateProgressDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(Body body READ body NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QVariantList modules READ modules NOTIFY changed)
    Q_PROPERTY(Panel panel READ panel NOTIFY changed)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)
    Q_PROPERTY(bool summaryFailed READ summaryFailed NOTIFY changed)
    // Each failed module with its cause, one a line, once the run has ended; empty without one.
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    // What a module left without working firmware needs; empty when none was.
    Q_PROPERTY(QString recoveryText READ recoveryText NOTIFY changed)
    Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
    Q_PROPERTY(QString progressHeading READ progressHeading NOTIFY changed)
    Q_PROPERTY(QString stageText READ stageText NOTIFY progressChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY progressChanged)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(bool progressIndeterminate READ progressIndeterminate NOTIFY progressChanged)
    Q_PROPERTY(bool showDone READ showDone NOTIFY changed)
    Q_PROPERTY(bool showDownloadLog READ showDownloadLog NOTIFY changed)
    Q_PROPERTY(bool showAbort READ showAbort NOTIFY changed)
    Q_PROPERTY(bool aborting READ aborting NOTIFY changed)
    // "Retry failed modules": flashes again only the modules that failed, from the same release.
    Q_PROPERTY(bool showRetry READ showRetry NOTIFY changed)
    // "Recover": the manual update's recovery of a controller the run left without firmware.
    Q_PROPERTY(bool showRecover READ showRecover NOTIFY changed)
public:
    // What the dialog's middle shows: the download, the reason there are no rows yet, or the rows.
    enum class Body { Downloading, Explanation, Modules };
    Q_ENUM(Body)
    // What the bottom shows: nothing, the summary, a prompt, or the current module's progress.
    enum class Panel { None, Summary, Action, Progress };
    Q_ENUM(Panel)

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static inline const QString kNothingToUpdate = QStringLiteral("No devices needed an update.");

    UpdateProgressDialogModel(std::function<void()> abortAction, std::function<QString()> saveLog,
                              NotificationService &notifications, Clock clock = {}, QObject *parent = nullptr);
    ~UpdateProgressDialogModel() override;

    // The updator's events, on the event loop; ignored once the dialog is closed.
    void runEvent(const updator::UpdateRunEvent &event);
    void flashProgress(registry::HalvorineProjectIds deviceId, flashing::FlashProgress progress);
    // The run has returned: with no module planned the dialog offers "Done" (nothing else will come).
    void runEnded();
    // One tick of the elapsed clock (the timer's, or a test's).
    void tick();

    static QString elapsedText(std::chrono::seconds elapsed);
    static QString flashStageText(const std::optional<flashing::FlashProgress> &progress);
    // The summary line and whether it is the red one.
    static std::pair<QString, bool> summary(int done, int failed, int aborted);
    // What to do about a module that a failed attempt left without working firmware; empty when
    // it has no recovery command.
    static QString recoveryAdvice(const updator::DeviceUpdateProgress &device);
    // "{module}: {cause}" of a failed module ("{module}: failed; the log has the details" without one).
    static QString failureLine(const updator::DeviceUpdateProgress &device);
    // The modules "Retry failed modules" flashes again: those that failed, except a controller
    // left without firmware (its own flash cannot reach it any more; it needs "Recover").
    QList<registry::HalvorineProjectIds> retryIds() const;
    // The first in-progress entry, else the first queued, else the last; -1 for none.
    static int currentIndex(const QList<updator::DeviceUpdateProgress> &devices);

    bool finished() const;
    bool downloading() const;
    bool running() const;
    bool isClosed() const { return m_closed; }
    std::chrono::seconds elapsed() const { return m_elapsed; }
    const std::optional<flashing::FlashProgress> &currentFlash() const { return m_flash; }
    bool clockRunning() const { return m_clock.isActive(); }
    // How many times the progress properties told the view to redraw.
    int progressRedraws() const { return m_progressRedraws; }

    QString title() const;
    Body body() const;
    QString downloadText() const;
    QString explanation() const;
    QVariantList modules() const;
    Panel panel() const;
    QString summaryText() const;
    bool summaryFailed() const;
    QString recoveryText() const;
    QString failureText() const;
    QString actionText() const { return m_prompt ? m_prompt->message : QString(); }
    QString progressHeading() const;
    QString stageText() const;
    QString elapsedText() const { return elapsedText(m_elapsed); }
    double progressValue() const;
    bool progressIndeterminate() const;
    bool showDone() const { return finished() || m_nothingPlanned; }
    bool showDownloadLog() const;
    bool showAbort() const { return !showDone() && (running() || m_aborting); }
    bool aborting() const { return m_aborting; }
    bool showRetry() const { return finished() && !retryIds().isEmpty(); }
    bool showRecover() const;
    // The port of the product's Basecam controller, for "Recover"; none: not offered.
    void setControllerPort(const QString &port) { m_controllerPort = port; }

    Q_INVOKABLE void abortUpdate();
    Q_INVOKABLE void continueAction();
    // "Done" (only when offered).
    Q_INVOKABLE void done();
    // Closes the dialog whatever it shows (the page does this when the run throws).
    void close();
    Q_INVOKABLE void downloadLog();
    // "Retry failed modules": asks for the retry, then closes.
    Q_INVOKABLE void retryFailed();
    // "Recover": asks for the controller's recovery, then closes.
    Q_INVOKABLE void recover();

signals:
    void changed();
    void progressChanged();
    // "Done": the dialog is gone; nothing it holds runs any more.
    void closed();
    // Sent just before closed() by "Retry failed modules" and "Recover".
    void retryRequested(const QList<hv::registry::HalvorineProjectIds> &ids);
    void recoverRequested(const QString &port);

private:
    struct Counts {
        int done = 0, failed = 0, aborted = 0, disconnected = 0;
    };
    Counts counts() const;
    const updator::DeviceUpdateProgress *current() const;
    void followCurrentModule();
    void stopFollowing();
    void scheduleProgressRedraw();

    std::function<void()> m_abortAction;
    std::function<QString()> m_saveLog;
    NotificationService &m_notifications;
    Clock m_now;

    QList<updator::DeviceUpdateProgress> m_devices;
    int m_current = -1;
    std::optional<updator::DownloadStageEvent> m_download;
    std::optional<updator::UserPromptEvent> m_prompt;
    std::optional<flashing::FlashProgress> m_flash;
    std::chrono::seconds m_elapsed{0};
    bool m_waitingForFirstEvent = true;
    bool m_aborting = false;
    bool m_closed = false;
    bool m_nothingPlanned = false;
    QString m_controllerPort;
    QList<registry::HalvorineProjectIds> m_recoveryPosted; // modules whose recovery was told once
    std::optional<QString> m_disconnection; // the line of a run that ended for a disconnection

    // The followed flash progress stream: one module's one attempt.
    std::optional<std::pair<registry::HalvorineProjectIds, int>> m_followed;
    std::chrono::steady_clock::time_point m_flashStart;
    // The end of the pause before the next module, while one runs; the whole seconds left shown.
    std::optional<std::chrono::steady_clock::time_point> m_nextAt;
    std::chrono::seconds m_nextIn{0};
    QTimer m_clock;
    QTimer m_redraw;
    int m_progressRedraws = 0;
};

} // namespace hv::ui
