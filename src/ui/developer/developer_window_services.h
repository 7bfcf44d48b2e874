#pragma once

#include "ui/components/file_picker.h"
#include "ui/shell/frame_waiter.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace hv::services {
class LoggingService;
}

namespace hv::ui {

class NotificationService;

// What the developer window reaches outside itself; tests pass their own logging service
// folder, picker, clipboard and cache.
struct DeveloperWindowServices {
    // The in-memory records, the record stream, saving and decrypting logs.
    services::LoggingService *logging = nullptr;
    // Deletes the firmware download cache; throws when it cannot.
    std::function<void()> clearFirmwareCache;
    std::shared_ptr<FilePicker> picker;
    std::function<void(const QString &text)> setClipboard;
    NotificationService *notifications = nullptr;
    FrameWaiter waitForFrame;
    std::chrono::milliseconds batchInterval{75};
};

} // namespace hv::ui
