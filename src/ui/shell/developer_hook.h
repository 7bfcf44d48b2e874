#pragma once

#include <functional>

namespace hv::ui {

// The process-wide slot through which the developer window reaches the home page's preview of
// the update-required dialog; holds the action only while its home page exists.
class DeveloperHook {
public:
    using Action = std::function<void()>;

    static void install(const void *owner, Action action);
    // Empties the slot only if `owner` put the action there.
    static void removeIfOwner(const void *owner);
    static bool isSet();
    // Runs the held action; false when there is none.
    static bool run();
};

} // namespace hv::ui
