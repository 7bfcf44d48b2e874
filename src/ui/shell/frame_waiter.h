#pragma once

#include <QCoroTask>

#include <functional>

namespace hv::ui {

// Resumes once the window has drawn its next frame; tests resume at once.
using FrameWaiter = std::function<QCoro::Task<>()>;

} // namespace hv::ui
