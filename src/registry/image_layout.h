#pragma once

namespace hv::registry {

// The layout a module image must have; its size limit, header offset and sector rule live
// with the firmware code.
enum class ImageLayout { main, small, display, assets };

} // namespace hv::registry
