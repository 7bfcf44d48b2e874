#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QString>

#include <functional>

namespace hv::app {

// Windows: a log-off or shut-down (WM_QUERYENDSESSION) while the desktop cannot quit safely is
// answered "not yet", with a shut-down block reason that the system's screen shows beside the
// application ("Cannot stop now: ... About N s left."). The desktop stops its run the safe way
// and quits; the reason goes with the blocker. Only Qt Core: the portable twin is the session
// manager's commitDataRequest in desktop_mode.cpp.
class ShutdownBlocker : public QAbstractNativeEventFilter {
public:
    // `sessionEnding`: the quit guard's answer (true: ask the session to wait); `reason`: what
    // the system shows while it waits.
    ShutdownBlocker(std::function<bool()> sessionEnding, std::function<QString()> reason);
    ~ShutdownBlocker() override;
    ShutdownBlocker(const ShutdownBlocker &) = delete;
    ShutdownBlocker &operator=(const ShutdownBlocker &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<bool()> m_sessionEnding;
    std::function<QString()> m_reason;
    void *m_blockedWindow = nullptr;
};

} // namespace hv::app
#endif
