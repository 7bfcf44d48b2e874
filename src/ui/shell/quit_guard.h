#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace hv::ui {

// What the quit guard reaches outside itself; tests pass their own.
struct QuitGuardServices {
    // Whether an update or a manual flash is running.
    std::function<bool()> runActive;
    // Stops the running update or flash the safe way (the abort path: a section that cannot be
    // stopped finishes first).
    std::function<void()> stopRun;
    // Ends the application.
    std::function<void()> quit;
};

// Keeps the desktop from quitting in the middle of a write. The window's close (title bar,
// Alt+F4, the window manager's delete request) during a run asks first: "An update is running.
// Stop it and quit?", or inside a section that cannot be stopped "Cannot stop now: ... About N s
// left." with the choice to quit as soon as it is safe. An interrupt (SIGTERM, SIGINT, SIGHUP)
// and the end of the desktop session stop the run the safe way without asking. Once quitting,
// the application ends when no run and no such section is left; outside a run it quits at once.
class QuitGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
    Q_PROPERTY(bool unsafeNow READ unsafeNow NOTIFY changed)
public:
    // Idle: no dialog. Asking: the dialog asks whether to stop and quit. Stopping: the run is
    // being stopped (or a section finishes) and the application quits as soon as it is safe.
    enum class Phase { Idle, Asking, Stopping };
    Q_ENUM(Phase)

    static inline const QString kRunning = QStringLiteral("An update is running. Stop it and quit?");
    static inline const QString kStopping =
        QStringLiteral("Stopping the update the safe way. The application quits as soon as it has stopped.");
    static inline const QString kStopAndQuit = QStringLiteral("Stop and Quit");
    static inline const QString kQuitWhenSafe = QStringLiteral("Quit When Safe");
    static inline const QString kKeepUpdating = QStringLiteral("Keep Updating");

    explicit QuitGuard(QuitGuardServices services, QObject *parent = nullptr);
    ~QuitGuard() override;

    Phase phase() const { return m_phase; }
    QString heading() const;
    QString text() const;
    // The dialog's confirming button while it asks ("Stop and Quit", "Quit When Safe").
    QString confirmText() const;
    // Whether a section that cannot be stopped is open now.
    bool unsafeNow() const;

    // The window is asked to close: true when it may close now (nothing runs, or the guard
    // itself is quitting); otherwise the dialog asks, and the window stays.
    Q_INVOKABLE bool requestClose();
    // "Stop and Quit" / "Quit When Safe".
    Q_INVOKABLE void confirm();
    // "Keep Updating": the dialog goes, the run goes on.
    Q_INVOKABLE void dismiss();
    // SIGTERM, SIGINT or SIGHUP: quits now outside a run, else stops it and quits when safe.
    void interrupted();
    // The desktop session is ending (log-out, shut-down): true when the session must be asked to
    // wait because a run or a section is still going; the run is then stopped the safe way and
    // the application quits as soon as it is safe.
    bool sessionEnding();
    // What the system's shut-down screen shows while the session waits for the application;
    // empty when nothing holds it.
    QString blockReason() const;
    // A run or a section may have ended: quits when it was waiting for that. The guard's own
    // timer calls it while the dialog is shown; tests call it directly.
    void reconsider();

signals:
    void changed();

private:
    bool busy() const;
    void beginStopping();
    void setPhase(Phase phase);

    QuitGuardServices m_services;
    Phase m_phase = Phase::Idle;
    bool m_quitSent = false;
    QTimer m_ticker;
};

} // namespace hv::ui
