/*
 * Keeps one action with its owner's address, which is only compared, never dereferenced; a later
 * install replaces both.
 */
#include "ui/shell/developer_hook.h"

namespace hv::ui {

namespace {
struct Slot {
    const void *owner = nullptr;
    DeveloperHook::Action action;
};
Slot &slot()
{
    static Slot s;
    return s;
}
} // namespace

void DeveloperHook::install(const void *owner, Action action)
{
    slot() = {owner, std::move(action)};
}

void DeveloperHook::removeIfOwner(const void *owner)
{
    if (slot().owner == owner)
        slot() = {};
}

bool DeveloperHook::isSet()
{
    return bool(slot().action);
}

bool DeveloperHook::run()
{
    if (!slot().action)
        return false;
    // Running a copy lets the action replace or empty the slot without destroying itself mid-call.
    const Action action = slot().action;
    action();
    return true;
}

} // namespace hv::ui
