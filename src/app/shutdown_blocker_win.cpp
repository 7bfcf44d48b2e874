/*
 * Answers the Windows end-of-session query from Qt's native event stream: while the callback says
 * the session must wait, the queried window gets a block reason and Windows gets a "no". One
 * handle remembers which window holds a reason, so that it is withdrawn when another window is
 * asked or the blocker is destroyed.
 */
#include "app/shutdown_blocker_win.h"

#ifdef Q_OS_WIN
#include <windows.h>

namespace hv::app {

ShutdownBlocker::ShutdownBlocker(std::function<bool()> sessionEnding, std::function<QString()> reason)
    : m_sessionEnding(std::move(sessionEnding)), m_reason(std::move(reason))
{
}

ShutdownBlocker::~ShutdownBlocker()
{
    if (m_blockedWindow)
        ShutdownBlockReasonDestroy(static_cast<HWND>(m_blockedWindow));
}

bool ShutdownBlocker::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_QUERYENDSESSION || !m_sessionEnding || !m_sessionEnding())
        return false;
    const QString reason = m_reason ? m_reason() : QString();
    const std::wstring text = (reason.isEmpty() ? QStringLiteral("An update is being stopped the safe way.") : reason).toStdWString();
    // One reason per window; a later request replaces the text with the current estimate.
    if (m_blockedWindow && m_blockedWindow != msg->hwnd)
        ShutdownBlockReasonDestroy(static_cast<HWND>(m_blockedWindow));
    if (ShutdownBlockReasonCreate(msg->hwnd, text.c_str()))
        m_blockedWindow = msg->hwnd;
    if (result)
        *result = FALSE;
    // True keeps Qt from handling the message itself, so the FALSE stored above is the answer
    // Windows receives.
    return true;
}

} // namespace hv::app
#endif
