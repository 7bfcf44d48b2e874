#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace hv::ui {

// One frame at 60 Hz: progress that arrives faster is redrawn at most this often.
inline constexpr std::chrono::milliseconds kFrameInterval{16};

// Resumes once the window has drawn its next frame; tests resume at once.
using FrameWaiter = std::function<QCoro::Task<>()>;

} // namespace hv::ui
