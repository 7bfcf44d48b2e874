#include "ui/shell/quit_guard.h"

#include "services/logger_names.h"
#include "services/unsafe_section.h"

namespace hv::ui {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::app);
}

// "Cannot stop now: {what}; {why}. About N s left."
std::optional<QString> cannotStopNow()
{
    const auto section = services::UnsafeSection::status();
    if (!section)
        return std::nullopt;
    return QStringLiteral("Cannot stop now: %1; %2. About %3 s left.").arg(section->what, section->why).arg(section->secondsLeft);
}
} // namespace

QuitGuard::QuitGuard(QuitGuardServices services, QObject *parent) : QObject(parent), m_services(std::move(services))
{
    // While the dialog is shown its estimate counts down, and a run or section that ends is seen.
    m_ticker.setInterval(250);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        reconsider();
        if (m_phase != Phase::Idle)
            emit changed();
    });
}

QuitGuard::~QuitGuard() = default;

bool QuitGuard::unsafeNow() const
{
    return services::UnsafeSection::isOpen();
}

bool QuitGuard::busy() const
{
    return unsafeNow() || (m_services.runActive && m_services.runActive());
}

QString QuitGuard::heading() const
{
    return m_phase == Phase::Stopping ? QStringLiteral("Quitting") : QStringLiteral("Quit Halvorine Update Tool?");
}

QString QuitGuard::text() const
{
    const std::optional<QString> unsafe = cannotStopNow();
    if (m_phase == Phase::Stopping)
        return unsafe ? *unsafe + QStringLiteral(" The application quits as soon as it is safe.") : kStopping;
    return unsafe.value_or(kRunning);
}

QString QuitGuard::confirmText() const
{
    return unsafeNow() ? kQuitWhenSafe : kStopAndQuit;
}

QString QuitGuard::blockReason() const
{
    if (!busy())
        return {};
    return cannotStopNow().value_or(QStringLiteral("An update is being stopped the safe way."));
}

bool QuitGuard::requestClose()
{
    // Qt's own quit closes the windows first, and a window that refuses stops the quit.
    if (m_quitSent)
        return true;
    if (m_phase == Phase::Stopping)
        return false;
    if (!busy())
        return true;
    log().info(QStringLiteral("Close asked while an update runs: asking the user"));
    setPhase(Phase::Asking);
    return false;
}

void QuitGuard::confirm()
{
    if (m_phase != Phase::Asking)
        return;
    log().info(QStringLiteral("Quit confirmed while an update runs: stopping it the safe way"));
    beginStopping();
}

void QuitGuard::dismiss()
{
    if (m_phase == Phase::Asking)
        setPhase(Phase::Idle);
}

void QuitGuard::interrupted()
{
    if (!busy()) {
        if (!m_quitSent) {
            m_quitSent = true;
            m_services.quit();
        }
        return;
    }
    log().info(QStringLiteral("Interrupted while an update runs: stopping it the safe way, then quitting"));
    beginStopping();
}

bool QuitGuard::sessionEnding()
{
    if (!busy())
        return false;
    log().info(QStringLiteral("The desktop session is ending while an update runs: asking it to wait"));
    beginStopping();
    return true;
}

void QuitGuard::beginStopping()
{
    if (m_phase == Phase::Stopping)
        return;
    setPhase(Phase::Stopping);
    // Inside a section the abort waits for its end; outside it stops at once.
    if (m_services.runActive && m_services.runActive() && m_services.stopRun)
        m_services.stopRun();
    reconsider();
}

void QuitGuard::reconsider()
{
    if (m_phase == Phase::Idle || busy())
        return;
    if (m_phase == Phase::Asking) {
        // The run ended on its own while the question was open: nothing is left to ask about.
        setPhase(Phase::Idle);
        return;
    }
    if (m_quitSent)
        return;
    m_quitSent = true;
    m_ticker.stop();
    log().info(QStringLiteral("The update has stopped: quitting"));
    m_services.quit();
}

void QuitGuard::setPhase(Phase phase)
{
    m_phase = phase;
    if (m_phase == Phase::Idle)
        m_ticker.stop();
    else
        m_ticker.start();
    emit changed();
}

} // namespace hv::ui
