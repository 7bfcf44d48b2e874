#include "cli/interrupt_watcher.h"

#include "cli/console.h"
#include "services/unsafe_section.h"

#include <QSocketNotifier>

#include <string>

#ifdef Q_OS_WIN
#include "services/console_interrupts.h"

#include <QWinEventNotifier>

#include <windows.h>
#else
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hv::cli {

namespace {
// The line a stop at once writes, fixed before the handler is installed: the handler may only
// write(2) it, nothing else.
std::string g_forcedLine;
} // namespace

QString InterruptWatcher::stoppingLine(const QString &what, bool writes)
{
    if (!writes)
        return QStringLiteral("Stopping: %1. Press Ctrl-C again to stop at once.").arg(what);
    return QStringLiteral("Stopping: %1. Press Ctrl-C again to stop at once; that can leave the module being written "
                          "unfinished.")
        .arg(what);
}

QByteArray InterruptWatcher::forcedStopLine(bool writes)
{
    return writes ? QByteArrayLiteral("Forced stop: the module being written may be left unfinished; run the same "
                                      "command again to finish it.\n")
                  : QByteArrayLiteral("Forced stop: no firmware was being written.\n");
}

InterruptWatcher::InterruptWatcher(QObject *parent) : QObject(parent)
{
    install();
}

InterruptWatcher::InterruptWatcher(StopText stopping, bool writes, QObject *parent)
    : QObject(parent), m_stopping(std::move(stopping)), m_writes(writes)
{
    install();
}

#ifndef Q_OS_WIN
namespace {
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_count = 0;
// Set while an EndAtOnce lives: the exit code, and the line written before it.
volatile std::sig_atomic_t g_endAtOnce = 0;
std::string g_endAtOnceLine;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)] {};

void onInterrupt(int signal)
{
    // Only async-signal-safe calls here (the section flag is a lock-free atomic).
    g_count = g_count + 1;
    if (g_endAtOnce != 0) {
        [[maybe_unused]] const auto said = ::write(STDERR_FILENO, g_endAtOnceLine.data(), g_endAtOnceLine.size());
        ::_exit(g_endAtOnce);
    }
    // A second interrupt ends the process at once, except inside a section that must not be cut
    // short: there every interrupt is only reported, and the work stops at its next safe point.
    if (g_count > 1 && !services::UnsafeSection::isOpen()) {
        [[maybe_unused]] const auto said = ::write(STDERR_FILENO, g_forcedLine.data(), g_forcedLine.size());
        ::_exit(128 + signal);
    }
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}
} // namespace

void InterruptWatcher::install()
{
    // A terminal shows "^C" where the cursor is: the line starts on a fresh one.
    g_forcedLine = (::isatty(STDERR_FILENO) ? std::string("\n") : std::string()) + forcedStopLine(m_writes).toStdString();
    if (::pipe(g_pipe) != 0)
        return;
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    g_count = 0;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        qsizetype count = 0;
        for (qsizetype n; (n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0;)
            count += n;
        for (qsizetype i = 0; i < count; ++i)
            reportInterrupt();
    });
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptWatcher::EndAtOnce::EndAtOnce(const QByteArray &line, int exitCode)
{
    // A terminal shows "^C" after the question: the line starts on a fresh one.
    g_endAtOnceLine = (::isatty(STDERR_FILENO) ? std::string("\n") : std::string()) + line.toStdString();
    g_endAtOnce = exitCode;
}

InterruptWatcher::EndAtOnce::~EndAtOnce()
{
    g_endAtOnce = 0;
}

InterruptWatcher::~InterruptWatcher()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    // An interrupt that came after the loop's last turn (the command was ending) is still
    // answered, though there is nothing left to stop.
    char buffer[16];
    for (qsizetype n; (n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0;) {
        for (qsizetype i = 0; i < n; ++i)
            sayInterrupt();
    }
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
#else
// Windows: console control events (Ctrl-C, Ctrl-Break, a closing console) through the Qt-free
// handler, which wakes the loop through an event; the same rules as the signals above.
namespace {
HANDLE g_wake = nullptr;
long g_seen = 0;
} // namespace

void InterruptWatcher::install()
{
    g_forcedLine = forcedStopLine(m_writes).toStdString();
    g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_wake)
        return;
    if (!services::installConsoleInterrupts(g_wake, []() noexcept { return services::UnsafeSection::isOpen(); },
                                            g_forcedLine.c_str())) {
        CloseHandle(g_wake);
        g_wake = nullptr;
        return;
    }
    g_seen = 0;
    m_consoleNotifier = std::make_unique<QWinEventNotifier>(g_wake);
    connect(m_consoleNotifier.get(), &QWinEventNotifier::activated, this, [this] {
        for (const long count = services::consoleInterruptCount(); g_seen < count; ++g_seen)
            reportInterrupt();
    });
}

InterruptWatcher::EndAtOnce::EndAtOnce(const QByteArray &, int) {}
InterruptWatcher::EndAtOnce::~EndAtOnce() = default;

InterruptWatcher::~InterruptWatcher()
{
    if (!g_wake)
        return;
    services::removeConsoleInterrupts();
    // An interrupt that came after the loop's last turn (the command was ending) is still answered.
    for (const long count = services::consoleInterruptCount(); g_seen < count; ++g_seen)
        sayInterrupt();
    m_consoleNotifier.reset();
    CloseHandle(g_wake);
    g_wake = nullptr;
}
#endif

void InterruptWatcher::reportInterrupt()
{
    sayInterrupt();
    emit interrupted();
}

void InterruptWatcher::sayInterrupt()
{
    // Answered before the command acts on it, so the words say what it is about to do.
    const auto notice = services::UnsafeSection::notice();
    if (notice)
        printErr(*notice);
    if (m_reported == 0 && m_stopping) {
        // Inside a section a second Ctrl-C does not stop at once: the line says only what follows
        // (nothing more when the notice says it all).
        const QString what = m_stopping();
        if (!what.isEmpty())
            m_line = notice ? QStringLiteral("Stopping: %1.").arg(what) : stoppingLine(what, m_writes);
        if (!m_line.isEmpty())
            printErr(m_line);
    }
    ++m_reported;
}

} // namespace hv::cli
