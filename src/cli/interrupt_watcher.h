#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;
class QWinEventNotifier;

namespace hv::cli {

// Turns Ctrl-C (SIGINT), SIGTERM and SIGHUP into a signal on the event loop while it exists, so a
// running operation can stop the safe way; a second one ends the process at once (exit code 128
// + the signal, 130 for Ctrl-C), after one fixed line on standard error saying so. Inside a
// section that must not be cut short (UnsafeSection) no interrupt ends the process: each one
// prints a line saying why it cannot stop now and about how long is left, and the operation
// stops at its next safe point. Outside one, the first interrupt is answered at once on standard
// error with what the command does now ("Stopping: ...") and that a second one stops at once.
// The previous handling comes back when the watcher goes. One watcher at a time.
class InterruptWatcher : public QObject {
    Q_OBJECT
public:
    // What the command does on the first interrupt, asked at that moment: the words that follow
    // "Stopping: " ("the download is ended; nothing will be flashed"); empty inside a section
    // whose notice says all there is.
    using StopText = std::function<QString()>;

    // Without a stop text nothing is printed for the first interrupt (the desktop answers in its window).
    explicit InterruptWatcher(QObject *parent = nullptr);
    // `writes`: whether the command writes to a device, so that a stop at once can leave a module
    // unfinished; the lines say so only then.
    InterruptWatcher(StopText stopping, bool writes, QObject *parent = nullptr);
    ~InterruptWatcher() override;

    // The line the first interrupt printed, empty before it or when a section's notice took its place.
    const QString &stoppingLineShown() const { return m_line; }
    // Whether an interrupt came.
    bool seen() const { return m_reported > 0; }

    // While one lives, the event loop is held by a read that cannot wait on it (a question read
    // from standard input at once): an interrupt ends the process at once, after writing `line`
    // to standard error, with `exitCode`. Only where nothing is open or being written. (On
    // Windows the console handler keeps its own rule.)
    class EndAtOnce {
    public:
        EndAtOnce(const QByteArray &line, int exitCode);
        ~EndAtOnce();
        EndAtOnce(const EndAtOnce &) = delete;
        EndAtOnce &operator=(const EndAtOnce &) = delete;
    };

    // The line of the first interrupt: "Stopping: {what}. Press Ctrl-C again to stop at once ...".
    static QString stoppingLine(const QString &what, bool writes);
    // The line a stop at once writes before the process ends.
    static QByteArray forcedStopLine(bool writes);

signals:
    void interrupted();

private:
    void install();
    // Says the interrupt on standard error, then tells the command.
    void reportInterrupt();
    // Says it only.
    void sayInterrupt();

    StopText m_stopping;
    bool m_writes = true;
    int m_reported = 0;
    QString m_line;

    std::unique_ptr<QSocketNotifier> m_notifier;
#ifdef Q_OS_WIN
    std::unique_ptr<QWinEventNotifier> m_consoleNotifier;
#endif
};

} // namespace hv::cli
