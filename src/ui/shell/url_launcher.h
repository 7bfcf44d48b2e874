#pragma once

#include <QCoroTask>
#include <QUrl>

namespace hv::ui {

// Opens an address in the system's default handler (the browser for https). Answers false when
// the platform could not open it; may throw.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual QCoro::Task<bool> openExternal(QUrl url) = 0;
};

// The launcher of the desktop (QDesktopServices).
class DesktopUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> openExternal(QUrl url) override;
};

} // namespace hv::ui
