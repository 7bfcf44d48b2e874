/*
 * Bundles the callbacks, shared helpers and plain values that the home page's dialogs are built
 * from. The shared pointers keep their helpers alive through copies of the struct.
 */
#pragma once

#include "releases/app_update_check_result.h"
#include "services/application_restarter.h"
#include "ui/home/device_scanner.h"
#include "ui/shell/frame_waiter.h"
#include "ui/shell/url_launcher.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace hv::services {
class Settings;
}

namespace hv::ui {

class NotificationService;

// Everything the home page and its dialogs reach outside themselves; tests pass fakes.
struct HomePageServices {
    std::function<QCoro::Task<releases::AppUpdateCheckResult>(bool force)> checkForUpdate;
    std::shared_ptr<DeviceScanner> scanner;
    std::shared_ptr<UrlLauncher> launcher;
    std::shared_ptr<services::ApplicationRestarter> restarter;
    FrameWaiter waitForFrame;
    std::function<void(int code)> exitProcess;
    // Neither this pointer nor the next owns its object: whoever fills them in keeps both alive
    // while the struct's users run.
    services::Settings *settings = nullptr;
    NotificationService *notifications = nullptr;
    QString appVersion;
    QString troubleshootingUrl;
    bool internalMode = false;
    std::chrono::milliseconds restartDelay = std::chrono::seconds(1);
};

} // namespace hv::ui
