/*
 * Hands an address to QDesktopServices and returns its answer through a coroutine.
 */
#include "ui/shell/url_launcher.h"

#include <QDesktopServices>

namespace hv::ui {

QCoro::Task<bool> DesktopUrlLauncher::openExternal(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

} // namespace hv::ui
